#pragma once

// Parsing of XML that comes from outside the plug-in: the host's saved state
// and the per-user preferences file.

#include <juce_core/juce_core.h>

#include <memory>

// The document in text, or null when the text is not well-formed or is not
// the plain kind of document the plug-in writes. JUCE's parser expands
// entities recursively and reads external DTDs, so a document type or entity
// declaration could exhaust the stack or pull in other files; such text is
// refused before it is parsed, as is text with implausibly many elements,
// which the recursive parser would have to nest.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text);

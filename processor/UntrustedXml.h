#pragma once

// Parsing of XML that comes from outside the plug-in: the host's saved state
// and the per-user preferences file.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// What a document from outside may hold. The plug-in's own state is under a
// kilobyte with 26 elements and 46 attributes; the bounds leave room for
// growth while keeping every parse and every later save to milliseconds.
namespace UntrustedXmlLimits
{
constexpr std::size_t maxBytes = 64 * 1024;
constexpr int maxElements = 256;
constexpr int maxAttributes = 1024; // in the whole document
constexpr int maxEntities = 1024;   // references such as &lt; or &#65;
} // namespace UntrustedXmlLimits

// The document held by numBytes of UTF-8 text, or null when the text is not
// a plain, well-formed document within the limits above.
//
// The bytes are checked before any framework string or XML code walks them:
// the framework's UTF-8 reader trusts its input, and on invalid or cut-off
// sequences its parser loops forever or reads past the end. Document type
// and entity declarations are refused (the parser expands entities
// recursively and reads external DTDs), and so is an element that carries an
// attribute twice, which XML forbids and which would let two values stand for
// one setting.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* utf8, std::size_t numBytes);

// The same for a file: only a regular file is read (a pipe or a device at
// the path could block or never end), and only up to the byte limit. A UTF-8
// byte order mark at the start is skipped.
std::unique_ptr<juce::XmlElement> parseUntrustedXmlFile (const juce::File& file);

// The number a property read from outside holds. Text is read as the
// framework reads it (leading white space, a sign, digits, an exponent;
// nothing readable gives 0), but without the framework's integer overflow on
// an exponent or a digit run that is too long: such a number becomes an
// infinity or a zero. Other kinds of value convert as usual.
double numberFromProperty (const juce::var& value);

// The switch a property read from outside holds: a number that is not zero,
// or the text "true" or "yes", as the framework reads it, without its
// integer overflow on long digit runs.
bool switchFromProperty (const juce::var& value);

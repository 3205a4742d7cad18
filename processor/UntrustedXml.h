#pragma once

// Reading XML that comes from outside the plug-in: the host's saved state
// and the per-user preferences file.
//
// Neither the framework's XML parser nor ValueTree::fromXml ever sees such
// text. Both trust what they read: invalid UTF-8, references to code points
// beyond Unicode, processing instructions and "base64:" attributes have made
// them loop forever, allocate gigabytes or write past their buffers. A small
// reader of our own takes only the plain form that the plug-in itself writes
// and builds the tree directly.

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// What a document from outside may hold. The plug-in's own state is under a
// kilobyte with 26 elements and 46 attributes; the bounds leave room for
// growth while keeping every read and every later save to milliseconds.
namespace UntrustedXmlLimits
{
constexpr std::size_t maxBytes = 64 * 1024;
constexpr int maxElements = 256;
constexpr int maxAttributes = 1024; // in the whole document

// The longest text of a number as the framework writes it.
constexpr std::size_t longestNumberText = 24;
} // namespace UntrustedXmlLimits

// The tree held by numBytes of UTF-8 text (ending early at a zero byte), or
// an invalid tree unless the text is a plain document within the bounds
// above:
// - valid UTF-8; an optional XML declaration, then one root element;
// - elements with attributes and child elements, nothing but white space
//   between them; names of ASCII letters, digits, '_', '-' and '.';
// - attribute values that may use the five predefined entities and
//   character references to U+0001..U+10FFFF other than surrogates;
// - no attribute twice in one element.
// Everything else is refused: comments, processing instructions, document
// types, CDATA, text content, namespaced or "base64:" names.
juce::ValueTree parseUntrustedTree (const char* utf8, std::size_t numBytes);

// The same for a file: only a regular file is read (a pipe or a device at
// the path could block or never end), and only up to the byte bound. A UTF-8
// byte order mark at the start is skipped.
juce::ValueTree parseUntrustedTreeFile (const juce::File& file);

// What the plug-in may still write into a document after taking it in:
// longer text for properties it updates, and properties it has yet to add.
// Growth that is bounded in advance keeps every later save within the
// bounds, whatever the user changes.
struct LaterGrowth
{
    // The property may come to hold up to maxLength bytes of text.
    void allowProperty (const juce::ValueTree& tree, const juce::Identifier& name,
                        std::size_t maxLength);

    std::size_t bytes = 0;
    int attributes = 0;
};

// True when the tree, written as the framework writes it in the given
// format, reads back as an equivalent tree within the bounds, with room
// left for the growth given. A document that fails this must not be taken
// in: a later save of it would be refused when it is read again.
bool readsBackWithinLimits (const juce::ValueTree& tree, const juce::XmlElement::TextFormat& format,
                            const LaterGrowth& growth);

// The number a property read from outside holds. Text is read as the
// framework reads it (leading white space, a sign, digits, an exponent;
// nothing readable gives 0), but without the framework's integer overflow on
// an exponent or a digit run that is too long: a number too large for a
// double becomes an infinity and one too small a zero, each with its sign,
// however its digits and exponent spell it. Other kinds of value convert as
// usual.
double numberFromProperty (const juce::var& value);

// The switch a property read from outside holds: a number that is not zero,
// or the text "true" or "yes", as the framework reads it, without its
// integer overflow on long digit runs.
bool switchFromProperty (const juce::var& value);

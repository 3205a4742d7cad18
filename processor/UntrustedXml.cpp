#include "UntrustedXml.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if !JUCE_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
using namespace UntrustedXmlLimits;
using Byte = unsigned char;

constexpr bool isContinuation (Byte b) noexcept
{
    return (b & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence of a non-ASCII code point at
// p, or 0 when there is none: overlong forms, surrogates, code points above
// U+10FFFF and sequences cut off by the end all count as malformed.
std::size_t utf8SequenceLength (const Byte* p, std::size_t available) noexcept
{
    const Byte lead = p[0];
    std::size_t length = 0;
    Byte secondLow = 0x80, secondHigh = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            secondLow = 0xa0; // overlong below U+0800
        if (lead == 0xed)
            secondHigh = 0x9f; // surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            secondLow = 0x90; // overlong below U+10000
        if (lead == 0xf4)
            secondHigh = 0x8f; // above U+10FFFF
    }
    else
        return 0;

    if (available < length || p[1] < secondLow || p[1] > secondHigh)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation (p[i]))
            return 0;
    return length;
}

bool isValidUtf8 (const Byte* p, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n;)
    {
        if (p[i] < 0x80)
        {
            if (p[i] == 0)
                return false;
            ++i;
            continue;
        }
        const auto length = utf8SequenceLength (p + i, n - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

bool startsWith (const Byte* p, std::size_t available, const char* prefix) noexcept
{
    const auto length = std::strlen (prefix);
    return available >= length && std::memcmp (p, prefix, length) == 0;
}

// The length of the entity reference at p (which holds '&'): one of the five
// predefined names, in any case as the framework reads them, or a decimal or
// hexadecimal character reference; 0 for anything else. The framework's
// parser steps over the end of its text on a hexadecimal reference that the
// text cuts off, so nothing but a complete reference may reach it.
std::size_t entityLength (const Byte* p, std::size_t available) noexcept
{
    for (const char* name : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
    {
        const auto length = std::strlen (name);
        if (available >= length &&
            std::equal (name, name + length, p,
                        [] (char a, Byte b) { return a == std::tolower (b); }))
            return length;
    }

    if (available < 3 || p[1] != '#')
        return 0;

    const bool hexadecimal = p[2] == 'x' || p[2] == 'X';
    const std::size_t first = hexadecimal ? 3 : 2;
    const std::size_t maxDigits = hexadecimal ? 8 : 12;
    std::size_t end = first;
    while (end < available && end - first < maxDigits &&
           (hexadecimal ? juce::CharacterFunctions::getHexDigitValue (p[end]) >= 0
                        : p[end] >= '0' && p[end] <= '9'))
        ++end;

    return end > first && end < available && p[end] == ';' ? end + 1 : 0;
}

// Checks the raw bytes: valid UTF-8 without zero bytes, no declarations, only
// complete entity references, and no more elements or entity references than
// the limits allow. Works on bytes
// only; every byte of markup is ASCII, and no byte of a multi-byte sequence
// is.
bool isPlainDocument (const Byte* p, std::size_t n) noexcept
{
    if (n > maxBytes || !isValidUtf8 (p, n))
        return false;

    int elements = 0, entities = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (p[i] == '&' && (++entities > maxEntities || entityLength (p + i, n - i) == 0))
            return false;
        if (p[i] != '<' || startsWith (p + i, n - i, "<!--"))
            continue;

        const Byte next = i + 1 < n ? p[i + 1] : 0;
        if (next == '!') // <!DOCTYPE, <!ENTITY, <![CDATA[ ...
            return false;
        if (next != '/' && next != '?' && ++elements > maxElements)
            return false;
    }
    return true;
}

bool isValidUtf8 (const juce::String& text) noexcept
{
    const auto* bytes = reinterpret_cast<const Byte*> (text.toRawUTF8());
    return isValidUtf8 (bytes, text.getNumBytesAsUTF8());
}

// The property that an attribute becomes in a ValueTree: the framework stores
// binary data as "base64:name", which sets the property "name".
juce::String propertyName (const juce::String& attributeName)
{
    return attributeName.startsWith ("base64:") ? attributeName.substring (7) : attributeName;
}

// What the parser made of the text: no attribute twice in one element
// ("a" and "base64:a" count as the same), no more attributes than the limit,
// and every value valid UTF-8 (a character reference such as &#xD800; can
// name a code point that UTF-8 cannot carry). Text content is an attribute of
// a text element, so it is covered too.
bool isWellFormedTree (const juce::XmlElement& root)
{
    int attributes = 0;
    std::vector<const juce::XmlElement*> pending{ &root };
    juce::StringArray names;

    while (!pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();

        const int count = element->getNumAttributes();
        attributes += count;
        if (attributes > maxAttributes)
            return false;

        names.clearQuick();
        for (int a = 0; a < count; ++a)
        {
            names.add (propertyName (element->getAttributeName (a)));
            if (!isValidUtf8 (element->getAttributeValue (a)))
                return false;
        }
        names.sort (false);
        for (int a = 1; a < count; ++a)
            if (names[a] == names[a - 1])
                return false;

        for (const auto* child : element->getChildIterator())
            pending.push_back (child);
    }
    return true;
}

// The whole content of a regular file of at most maxBytes, or nothing.
std::optional<juce::MemoryBlock> readBoundedRegularFile (const juce::File& file)
{
#if JUCE_WINDOWS
    if (!file.existsAsFile() || file.getSize() > (juce::int64)maxBytes)
        return {};
    juce::MemoryBlock content;
    if (!file.loadFileAsData (content) || content.getSize() > maxBytes)
        return {};
    return content;
#else
    // Not blocking: opening a pipe for reading would otherwise wait for a
    // writer. The type is checked on the opened file, so a link that is
    // swapped in between cannot slip a device in.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};

    std::optional<juce::MemoryBlock> result;
    struct stat info
    {
    };
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0 &&
        (std::size_t)info.st_size <= maxBytes)
    {
        // One byte more than allowed shows a file that grew past the limit.
        juce::MemoryBlock content (maxBytes + 1);
        std::size_t filled = 0;
        for (;;)
        {
            const auto got = ::read (fd, static_cast<char*> (content.getData()) + filled,
                                     content.getSize() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                if (got == 0)
                    result = juce::MemoryBlock (content.getData(), filled);
                break;
            }
            filled += (std::size_t)got;
            if (filled > maxBytes)
                break;
        }
    }
    ::close (fd);
    return result;
#endif
}
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* utf8, std::size_t numBytes)
{
    if (utf8 == nullptr)
        return {};

    // The text ends at the first zero byte, as a C string would.
    numBytes = (std::size_t) (std::find (utf8, utf8 + numBytes, '\0') - utf8);
    if (!isPlainDocument (reinterpret_cast<const Byte*> (utf8), numBytes))
        return {};

    auto root = juce::XmlDocument::parse (juce::String::fromUTF8 (utf8, (int)numBytes));
    if (root == nullptr || !isWellFormedTree (*root))
        return {};
    return root;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXmlFile (const juce::File& file)
{
    const auto content = readBoundedRegularFile (file);
    if (!content)
        return {};

    const auto* text = static_cast<const char*> (content->getData());
    auto size = content->getSize();
    if (size >= 3 && startsWith (reinterpret_cast<const Byte*> (text), size, "\xef\xbb\xbf"))
    {
        text += 3;
        size -= 3;
    }
    return parseUntrustedXml (text, size);
}

double numberFromProperty (const juce::var& value)
{
    if (!value.isString())
        return (double)value;

    const auto text = value.toString().trimStart().toStdString();
    const char* first = text.c_str();
    const char* const last = first + text.size();
    const bool negative = *first == '-';
    if (*first == '+' || negative)
        ++first;
    if (first != last && (*first == '+' || *first == '-'))
        return 0.0; // the framework reads one sign only

    double magnitude = 0.0;
    const auto error = std::from_chars (first, last, magnitude).ec;
    if (error == std::errc::result_out_of_range)
    {
        // Too large or too small to hold: which one, the exponent's sign says.
        const std::string_view digits (first, (size_t)(last - first));
        const auto exponent = digits.find_first_of ("eE");
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < digits.size() &&
                          digits[exponent + 1] == '-';
        magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    else if (error != std::errc())
        magnitude = 0.0;

    return negative ? -magnitude : magnitude;
}

bool switchFromProperty (const juce::var& value)
{
    if (!value.isString())
        return (bool)value;

    const auto text = value.toString().trim();
    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;

    // The framework's integer reading: an optional minus, then digits.
    auto digits = text.getCharPointer();
    if (*digits == '-')
        ++digits;
    for (; digits.isDigit(); ++digits)
        if (*digits != '0')
            return true;
    return false;
}

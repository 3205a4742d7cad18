#include "UntrustedXml.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#if !JUCE_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
using namespace UntrustedXmlLimits;
using Byte = unsigned char;

struct Bounds
{
    std::size_t bytes;
    int elements;
    int attributes;
};

constexpr Bounds readBounds{ maxBytes, maxElements, maxAttributes };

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

void appendUtf8 (std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80)
        out += (char)codePoint;
    else if (codePoint < 0x800)
    {
        out += (char)(0xc0 | (codePoint >> 6));
        out += (char)(0x80 | (codePoint & 0x3f));
    }
    else if (codePoint < 0x10000)
    {
        out += (char)(0xe0 | (codePoint >> 12));
        out += (char)(0x80 | ((codePoint >> 6) & 0x3f));
        out += (char)(0x80 | (codePoint & 0x3f));
    }
    else
    {
        out += (char)(0xf0 | (codePoint >> 18));
        out += (char)(0x80 | ((codePoint >> 12) & 0x3f));
        out += (char)(0x80 | ((codePoint >> 6) & 0x3f));
        out += (char)(0x80 | (codePoint & 0x3f));
    }
}

constexpr bool isWhiteSpace (Byte b) noexcept
{
    return b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

constexpr bool isNameStart (Byte b) noexcept
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

constexpr bool isNameByte (Byte b) noexcept
{
    return isNameStart (b) || (b >= '0' && b <= '9') || b == '-' || b == '.';
}

int digitValue (Byte b, int base) noexcept
{
    if (b >= '0' && b <= '9')
        return b - '0';
    if (base == 16 && b >= 'a' && b <= 'f')
        return b - 'a' + 10;
    if (base == 16 && b >= 'A' && b <= 'F')
        return b - 'A' + 10;
    return -1;
}

// Reads one document of the plain form described in the header, building
// the tree as it goes. Every step moves forward through the text, so the
// time is linear in its length; the element bound limits the recursion.
class PlainXmlReader
{
public:
    PlainXmlReader (const Byte* textToRead, std::size_t size, const Bounds& boundsToUse)
        : text (textToRead)
        , end (size)
        , bounds (boundsToUse)
    {
    }

    juce::ValueTree read()
    {
        if (end > bounds.bytes || !skipDeclaration())
            return {};

        skipWhiteSpace();
        if (!startsElement())
            return {};

        auto root = readElement();
        skipWhiteSpace();
        return pos == end ? root : juce::ValueTree();
    }

private:
    bool atEnd() const noexcept { return pos >= end; }
    Byte peek (std::size_t ahead = 0) const noexcept
    {
        return pos + ahead < end ? text[pos + ahead] : 0;
    }

    bool skip (std::string_view literal) noexcept
    {
        if (end - pos < literal.size() || std::memcmp (text + pos, literal.data(), literal.size()))
            return false;
        pos += literal.size();
        return true;
    }

    bool skipWhiteSpace() noexcept
    {
        const auto start = pos;
        while (!atEnd() && isWhiteSpace (text[pos]))
            ++pos;
        return pos != start;
    }

    bool startsElement() const noexcept { return peek() == '<' && isNameStart (peek (1)); }

    // An XML declaration, only at the very start: printable ASCII up to "?>".
    bool skipDeclaration() noexcept
    {
        if (!skip ("<?xml") || !isWhiteSpace (peek()))
            return pos == 0;

        for (; !atEnd(); ++pos)
        {
            const Byte b = text[pos];
            if (b == '?' && peek (1) == '>')
            {
                pos += 2;
                return true;
            }
            if ((b < 0x20 && !isWhiteSpace (b)) || b >= 0x7f || b == '<' || b == '>')
                return false;
        }
        return false;
    }

    std::optional<juce::Identifier> readName()
    {
        const auto start = pos;
        if (!isNameStart (peek()))
            return {};
        while (!atEnd() && isNameByte (text[pos]))
            ++pos;
        return juce::Identifier (
            juce::String (reinterpret_cast<const char*> (text + start), pos - start));
    }

    juce::ValueTree readElement()
    {
        ++pos; // '<'
        const auto type = readName();
        if (!type || ++elements > bounds.elements)
            return {};

        juce::ValueTree tree (*type);
        for (;;)
        {
            const bool separated = skipWhiteSpace();
            if (skip ("/>"))
                return tree;
            if (skip (">"))
                break;
            if (!separated || !readAttribute (tree))
                return {};
        }

        for (;;)
        {
            skipWhiteSpace();
            if (skip ("</"))
            {
                const auto closing = readName();
                skipWhiteSpace();
                return closing == type && skip (">") ? tree : juce::ValueTree();
            }
            if (!startsElement())
                return {};

            auto child = readElement();
            if (!child.isValid())
                return {};
            tree.appendChild (child, nullptr);
        }
    }

    bool readAttribute (juce::ValueTree& tree)
    {
        const auto name = readName();
        if (!name || ++attributes > bounds.attributes || tree.hasProperty (*name))
            return false;

        skipWhiteSpace();
        if (!skip ("="))
            return false;
        skipWhiteSpace();

        const auto value = readAttributeValue();
        if (!value)
            return false;
        tree.setProperty (*name, *value, nullptr);
        return true;
    }

    std::optional<juce::String> readAttributeValue()
    {
        const Byte quote = peek();
        if (quote != '"' && quote != '\'')
            return {};
        ++pos;

        std::string value;
        while (!atEnd())
        {
            const Byte b = text[pos];
            if (b == quote)
            {
                ++pos;
                return juce::String::fromUTF8 (value.data(), (int)value.size());
            }

            if (b == '&')
            {
                if (!readReference (value))
                    return {};
            }
            else if (b < 0x80)
            {
                if (b == '<' || (b < 0x20 && !isWhiteSpace (b)))
                    return {};
                value += (char)b;
                ++pos;
            }
            else
            {
                const auto length = utf8SequenceLength (text + pos, end - pos);
                if (length == 0)
                    return {};
                value.append (reinterpret_cast<const char*> (text + pos), length);
                pos += length;
            }
        }
        return {};
    }

    // One of the five predefined entities or a character reference to a
    // Unicode scalar value other than U+0000.
    bool readReference (std::string& out)
    {
        static constexpr std::pair<std::string_view, char> entities[] = { { "&lt;", '<' },
                                                                          { "&gt;", '>' },
                                                                          { "&amp;", '&' },
                                                                          { "&quot;", '"' },
                                                                          { "&apos;", '\'' } };
        for (const auto& [name, character] : entities)
            if (skip (name))
            {
                out += character;
                return true;
            }

        if (!skip ("&#"))
            return false;
        const int base = skip ("x") ? 16 : 10;

        std::uint32_t codePoint = 0;
        const auto firstDigit = pos;
        for (int digit; (digit = digitValue (peek(), base)) >= 0; ++pos)
        {
            codePoint = codePoint * (std::uint32_t)base + (std::uint32_t)digit;
            if (codePoint > 0x10ffff)
                return false;
        }

        const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
        if (pos == firstDigit || !skip (";") || codePoint == 0 || surrogate)
            return false;
        appendUtf8 (out, codePoint);
        return true;
    }

    const Byte* const text;
    const std::size_t end;
    const Bounds bounds;
    std::size_t pos = 0;
    int elements = 0, attributes = 0;
};

// Whether a decimal number that is out of a double's range is too large
// rather than too small. Its magnitude lies in [10^p, 10^(p+1)), p being the
// power of ten of its first non-zero digit plus its exponent; out of range,
// p is at least 308 or below -323, so the sign of p tells, however far the
// digit run and the exponent pull against each other. The exponent stops
// growing far beyond any power a digit run in memory can reach, so an
// exponent of any length cannot overflow it.
bool isTooLarge (std::string_view number) noexcept
{
    const auto mantissaLength = std::min (number.find_first_of ("eE"), number.size());
    const auto mantissa = number.substr (0, mantissaLength);
    const auto point = (long long)std::min (mantissa.find ('.'), mantissa.size());
    const auto firstSignificant = (long long)mantissa.find_first_of ("123456789");
    const long long leadingPower = point - firstSignificant - (firstSignificant < point ? 1 : 0);

    auto exponentText = number.substr (std::min (mantissaLength + 1, number.size()));
    const bool negativeExponent = !exponentText.empty() && exponentText.front() == '-';
    if (!exponentText.empty() && (exponentText.front() == '+' || negativeExponent))
        exponentText.remove_prefix (1);

    constexpr long long saturated = 100'000'000'000'000'000LL;
    long long exponent = 0;
    for (const char digit : exponentText)
        if (exponent < saturated)
            exponent = exponent * 10 + (digit - '0');

    return leadingPower + (negativeExponent ? -exponent : exponent) >= 0;
}

bool startsWith (const Byte* p, std::size_t available, const char* prefix) noexcept
{
    const auto length = std::strlen (prefix);
    return available >= length && std::memcmp (p, prefix, length) == 0;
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

juce::ValueTree parseUntrustedTree (const char* utf8, std::size_t numBytes)
{
    if (utf8 == nullptr)
        return {};

    // The text ends at the first zero byte, as a C string would.
    numBytes = (std::size_t) (std::find (utf8, utf8 + numBytes, '\0') - utf8);
    return PlainXmlReader (reinterpret_cast<const Byte*> (utf8), numBytes, readBounds).read();
}

juce::ValueTree parseUntrustedTreeFile (const juce::File& file)
{
    const auto content = readBoundedRegularFile (file);
    if (!content)
        return {};

    const auto* text = static_cast<const char*> (content->getData());
    auto size = content->getSize();
    if (startsWith (reinterpret_cast<const Byte*> (text), size, "\xef\xbb\xbf"))
    {
        text += 3;
        size -= 3;
    }
    return parseUntrustedTree (text, size);
}

void LaterGrowth::allowProperty (const juce::ValueTree& tree, const juce::Identifier& name,
                                 std::size_t maxLength)
{
    if (tree.hasProperty (name))
    {
        const auto length = tree[name].toString().getNumBytesAsUTF8();
        bytes += maxLength > length ? maxLength - length : 0;
        return;
    }

    bytes += name.toString().getNumBytesAsUTF8() + maxLength + 4; // space, '=', two quotes
    ++attributes;
}

bool readsBackWithinLimits (const juce::ValueTree& tree, const juce::XmlElement::TextFormat& format,
                            const LaterGrowth& growth)
{
    if (growth.bytes >= maxBytes || growth.attributes >= maxAttributes)
        return false;

    const auto xml = tree.createXml();
    if (xml == nullptr)
        return false;

    juce::MemoryOutputStream written;
    xml->writeTo (written, format);

    const Bounds bounds{ maxBytes - growth.bytes, maxElements, maxAttributes - growth.attributes };
    const auto readBack =
        PlainXmlReader (static_cast<const Byte*> (written.getData()), written.getDataSize(), bounds)
            .read();
    return readBack.isValid() && readBack.isEquivalentTo (tree);
}

double numberFromProperty (const juce::var& value)
{
    if (!value.isString())
        return (double)value;

    // The framework's reading skips leading white space and takes one sign.
    const auto text = value.toString().toStdString();
    const char* first = text.c_str();
    const char* const last = first + text.size();
    while (first != last && std::strchr (" \t\r\n\v\f", *first) != nullptr)
        ++first;
    const bool negative = first != last && *first == '-';
    if (first != last && (*first == '+' || negative))
        ++first;
    if (first != last && (*first == '+' || *first == '-'))
        return 0.0;

    double magnitude = 0.0;
    const auto [read, error] = std::from_chars (first, last, magnitude);
    if (error == std::errc::result_out_of_range)
        magnitude = isTooLarge ({ first, (std::size_t) (read - first) })
                        ? std::numeric_limits<double>::infinity()
                        : 0.0;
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

#include "UntrustedXml.h"

namespace
{
// The plug-in's own documents hold a few dozen elements at the most.
constexpr int maxElements = 256;

bool isPlainDocument (const juce::String& text)
{
    int elements = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != '<' || p.compareUpTo (juce::CharPointer_UTF8 ("<!--"), 4) == 0)
            continue;

        switch (p[1])
        {
            case '!': // <!DOCTYPE, <!ENTITY, <![CDATA[ ...
                return false;
            case '/':
            case '?':
                break;
            default:
                if (++elements > maxElements)
                    return false;
        }
    }
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    if (!isPlainDocument (text))
        return {};

    return juce::XmlDocument::parse (text);
}

// What the VST3 wrapper copy takes from the section it keeps after the
// plug-in's state: the host's bypass, only from exactly the bytes it writes.
// The module tests show the road through the built module; this shows that a
// damaged byte anywhere in the empty word or the section leaves the bypass
// alone.

#include "Vst3WrapperGuards.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
std::string writtenWordAndSection (bool bypassed)
{
    juce::ValueTree section ("JUCEPrivateData");
    section.setProperty ("Bypass", bypassed, nullptr);
    juce::MemoryOutputStream written;
    written.writeInt64 (0);
    section.writeToStream (written);
    return { static_cast<const char*> (written.getData()), written.getDataSize() };
}

TEST (Vst3WrapperSection, OnlyTheBytesTheWrapperWritesSetTheHostsBypass)
{
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed);
        const auto written = writtenWordAndSection (bypassed);
        EXPECT_EQ (ovelle::wrapperSectionBypass (written.data(), written.size()), bypassed);
        EXPECT_EQ (ovelle::wrapperSectionBypass (written.data() + 8, written.size() - 8),
                   std::nullopt)
            << "the section without its word";

        for (size_t at = 0; at < written.size(); ++at)
            for (const char change : { '\x01', '\x80', '\xff' })
            {
                auto damaged = written;
                damaged[at] = (char)(damaged[at] ^ change);
                // Unless the change makes it what the wrapper writes for the
                // other setting.
                const auto expected = damaged == writtenWordAndSection (!bypassed)
                                          ? std::optional<bool> (!bypassed)
                                          : std::nullopt;
                ASSERT_EQ (ovelle::wrapperSectionBypass (damaged.data(), damaged.size()), expected)
                    << "byte " << at << " changed by " << (int)(unsigned char)change;
            }
    }
}
} // namespace

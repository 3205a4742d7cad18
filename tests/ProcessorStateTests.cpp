// Saved state: the chunk's bytes, what a restore accepts and what it ignores.

#include "Preferences.h"
#include "ProcessorTestSupport.h"
#include "SharedConstants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
juce::MemoryBlock saveState (KestroUpmixAudioProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return chunk;
}

void restoreState (KestroUpmixAudioProcessor& p, const juce::MemoryBlock& chunk)
{
    p.setStateInformation (chunk.getData(), (int)chunk.getSize());
}

// A chunk holding the given text, laid out as the framework writes one.
juce::MemoryBlock chunkWithText (const juce::String& text)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    out.writeInt (0x21324356);
    out.writeInt ((int)text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return chunk;
}

const juce::String freshDocument =
    R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters>)"
    R"(<PARAM id="Bypass" value="0.0"/><PARAM id="C Gain" value="0.0"/>)"
    R"(<PARAM id="C Mute" value="0.0"/><PARAM id="C Solo" value="0.0"/>)"
    R"(<PARAM id="L In Gain" value="0.0"/><PARAM id="LFE Gain" value="0.0"/>)"
    R"(<PARAM id="LFE Mute" value="0.0"/><PARAM id="LFE Solo" value="0.0"/>)"
    R"(<PARAM id="Lf Gain" value="0.0"/><PARAM id="Lf Mute" value="0.0"/>)"
    R"(<PARAM id="Lf Solo" value="0.0"/><PARAM id="Ls Gain" value="0.0"/>)"
    R"(<PARAM id="Ls Mute" value="0.0"/><PARAM id="Ls Solo" value="0.0"/>)"
    R"(<PARAM id="R In Gain" value="0.0"/><PARAM id="Rf Gain" value="0.0"/>)"
    R"(<PARAM id="Rf Mute" value="0.0"/><PARAM id="Rf Solo" value="0.0"/>)"
    R"(<PARAM id="Rs Gain" value="0.0"/><PARAM id="Rs Mute" value="0.0"/>)"
    R"(<PARAM id="Rs Solo" value="0.0"/>)"
    R"(<linkStateIn/><linkStateLR/><linkStateLsRs/><numSolos/></Parameters>)";

juce::String chunkText (const juce::MemoryBlock& chunk)
{
    return juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8,
                                   (int)chunk.getSize() - 9);
}
} // namespace

TEST (SavedState, FreshInstanceSavesTheDefaultDocumentInTheFrameworkLayout)
{
    KestroUpmixAudioProcessor p;
    const auto chunk = saveState (p);
    const auto* bytes = static_cast<const juce::uint8*> (chunk.getData());

    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*)bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), chunk.getSize() - 9);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);
    EXPECT_EQ (chunkText (chunk), freshDocument);
}

TEST (SavedState, RoundTripBringsValuesLinksAndSoloCountIntoAFreshInstance)
{
    KestroUpmixAudioProcessor source;
    setParameter (source, "L In Gain", -6.5f);
    setParameter (source, "Rs Gain", 3.1f);
    setParameter (source, "C Mute", 1.0f);
    setParameter (source, "Ls Solo", 1.0f);
    setParameter (source, "Rf Solo", 1.0f);
    setParameter (source, "Bypass", 1.0f);
    ProcessorTestAccess::runStateWriter (source); // the message thread's next tick
    source.setLinkState ("linkStateLR", true);
    source.setLinkState ("linkStateIn", false);

    const auto chunk = saveState (source);
    EXPECT_TRUE (chunkText (chunk).contains (
        R"(<Parameters numSolos="2" linkStateLR="1" linkStateIn="0">)"));

    KestroUpmixAudioProcessor restored;
    restoreState (restored, chunk);

    EXPECT_EQ (allParameterValues (restored), allParameterValues (source));
    EXPECT_TRUE (restored.getLinkState ("linkStateLR"));
    EXPECT_FALSE (restored.getLinkState ("linkStateIn"));
    EXPECT_FALSE (restored.getLinkState ("linkStateLsRs"));
    EXPECT_EQ (ProcessorTestAccess::numSolos (restored), 2);
    EXPECT_EQ (restored.apvts.state["numSolos"].toString(), "2");
}

TEST (SavedState, RootTagIsComparedWithoutRegardToCase)
{
    struct Case
    {
        const char* root;
        bool accepted;
    };
    for (const auto& c :
         { Case{ "Parameters", true }, Case{ "parameters", true }, Case{ "PARAMETERS", true },
           Case{ "PREFERENCES", false }, Case{ "Parameter", false } })
    {
        KestroUpmixAudioProcessor p;
        const juce::String text = juce::String (R"(<?xml version="1.0" encoding="UTF-8"?> <)") +
                                  c.root + R"(><PARAM id="C Gain" value="-12.0"/></)" + c.root +
                                  ">";
        restoreState (p, chunkWithText (text));
        EXPECT_EQ (parameterValue (p, "C Gain"), c.accepted ? -12.0f : 0.0f) << c.root;
    }
}

TEST (SavedState, EveryRestoreAttemptRereadsThePreferencesFile)
{
    KestroUpmixAudioProcessor p;
    juce::ValueTree stored (Ids::preferences);
    stored.setProperty (Ids::sizeRatio, 0.5, nullptr);
    ASSERT_TRUE (saveValueTreeToFile (stored, getPreferencesFile()));

    restoreState (
        p,
        chunkWithText (R"(<?xml version="1.0" encoding="UTF-8"?> <PREFERENCES sizeRatio="2.0"/>)"));

    EXPECT_EQ ((double)p.preferences[Ids::sizeRatio], 0.5);
    EXPECT_EQ (parameterValue (p, "C Gain"), 0.0f);
    getSettingsFolder().deleteRecursively();
}

TEST (SavedState, ChunkWithOnlyGainsKeepsTheSwitchesAndAppendsTheirEntries)
{
    KestroUpmixAudioProcessor p;
    setParameter (p, "Lf Mute", 1.0f);

    juce::String text = R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters>)";
    for (const auto* id : ParameterIds::gains)
        text << "<PARAM id=\"" << id << "\" value=\"-1.5\"/>";
    text << "</Parameters>";
    restoreState (p, chunkWithText (text));

    for (const auto* id : ParameterIds::gains)
        EXPECT_EQ (parameterValue (p, id), -1.5f) << id;
    EXPECT_EQ (parameterValue (p, "Lf Mute"), 1.0f);

    // The entries of the 13 switches follow the gains, in character-code order.
    const auto& state = p.apvts.state;
    ASSERT_EQ (state.getNumChildren(), 21);
    EXPECT_EQ (state.getChild (8)["id"].toString(), "Bypass");
    EXPECT_EQ (state.getChild (13)["id"].toString(), "Lf Mute");
    EXPECT_EQ (state.getChild (13)["value"], juce::var (1.0));
    EXPECT_EQ (state.getChild (20)["id"].toString(), "Rs Solo");
}

TEST (SavedState, OutOfRangeValuesAreClampedAndNonNumbersGiveTheDefault)
{
    KestroUpmixAudioProcessor p;
    setParameter (p, "Ls Gain", -7.0f);
    setParameter (p, "Rs Gain", -7.0f);
    restoreState (
        p, chunkWithText (R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters>)"
                          R"(<PARAM id="C Gain" value="1e30"/><PARAM id="Ls Gain" value="nan"/>)"
                          R"(<PARAM id="Rs Gain" value="-inf"/><PARAM id="Lf Mute" value="abc"/>)"
                          R"(<OTHER id="Lf Gain" value="nan"/><X id="Bypass" value="nan"/>)"
                          R"(</Parameters>)"));

    EXPECT_EQ (parameterValue (p, "C Gain"), 12.0f);
    EXPECT_EQ (parameterValue (p, "Ls Gain"), 0.0f);
    EXPECT_EQ (parameterValue (p, "Rs Gain"), 0.0f);
    EXPECT_EQ (parameterValue (p, "Lf Mute"), 0.0f);
    // The framework binds a parameter to a child of any type that carries its id.
    EXPECT_EQ (parameterValue (p, "Lf Gain"), 0.0f);
    EXPECT_EQ (parameterValue (p, "Bypass"), 0.0f);
}

namespace
{
// Restores the chunk and checks that a rejected one changed nothing at all.
// Returns whether the chunk was accepted.
bool restoreAndCheck (KestroUpmixAudioProcessor& p, const void* data, int size)
{
    const auto valuesBefore = allParameterValues (p);
    const auto treeBefore = p.apvts.state;
    const auto copyBefore = treeBefore.createCopy();

    p.setStateInformation (data, size);

    const bool accepted = p.apvts.state != treeBefore;
    if (!accepted)
    {
        EXPECT_EQ (allParameterValues (p), valuesBefore);
        EXPECT_TRUE (p.apvts.state.isEquivalentTo (copyBefore));
    }
    for (auto* parameter : p.getParameters())
    {
        const auto value = parameter->getValue();
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << parameter->getName (64);
    }
    return accepted;
}
} // namespace

TEST (SavedState, MalformedChunksAreIgnored)
{
    KestroUpmixAudioProcessor p;
    setParameter (p, "C Gain", -3.0f);
    const auto good = saveState (p);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    const auto withLength = [&] (juce::uint32 length)
    {
        juce::MemoryBlock chunk (good);
        chunk.copyFrom (&length, 4, 4);
        return chunk;
    };
    const auto nested = chunkWithText (R"(<?xml version="1.0"?> <Parameters>)" +
                                       juce::String::repeatedString ("<a>", 100000));
    // The framework's parser would expand the entity without end, or read the
    // named file.
    const auto entityBomb =
        chunkWithText (R"(<!DOCTYPE Parameters [<!ENTITY a "x&a;">]><Parameters numSolos="&a;"/>)");
    const auto externalEntity = chunkWithText (
        R"(<!DOCTYPE Parameters [<!ENTITY a SYSTEM "/etc/hostname">]><Parameters numSolos="&a;"/>)");
    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
        int size;
    };
    const Case cases[] = {
        { "nothing", {}, 0 },
        { "header only", juce::MemoryBlock (goodBytes, 8), 8 },
        { "wrong magic", wrongMagic, (int)wrongMagic.getSize() },
        { "zero length", withLength (0), (int)good.getSize() },
        { "length with top bit set", withLength (0x80000010u), (int)good.getSize() },
        { "length past the data, cut off", withLength (100000), (int)good.getSize() / 2 },
        { "truncated", good, (int)good.getSize() - 30 },
        { "not xml", chunkWithText ("this is not a document"), 30 },
        { "deeply nested", nested, (int)nested.getSize() },
        { "recursive entity", entityBomb, (int)entityBomb.getSize() },
        { "external entity", externalEntity, (int)externalEntity.getSize() },
        { "negative size", good, -5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (restoreAndCheck (p, c.chunk.getData(), c.size));
    }
    EXPECT_FALSE (restoreAndCheck (p, nullptr, 100));
    EXPECT_EQ (parameterValue (p, "C Gain"), -3.0f);
}

TEST (SavedState, FuzzedChunksNeverHalfChangeTheState)
{
    KestroUpmixAudioProcessor p;
    setParameter (p, "Rf Gain", 4.2f);
    setParameter (p, "C Solo", 1.0f);
    const auto good = saveState (p);

    std::mt19937 random (20240611u);
    std::uniform_int_distribution<int> byte (0, 255);
    int accepted = 0;

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock chunk;
        if (round % 3 == 0)
        {
            chunk.setSize ((size_t)std::uniform_int_distribution<int> (0, 300) (random));
            for (size_t i = 0; i < chunk.getSize(); ++i)
                chunk[i] = (char)byte (random);
            if (round % 2 == 0 && chunk.getSize() >= 4)
                chunk.copyFrom ("VC2!", 0, 4);
        }
        else
        {
            chunk = good;
            const int mutations = std::uniform_int_distribution<int> (1, 8) (random);
            for (int m = 0; m < mutations; ++m)
                chunk[(size_t)std::uniform_int_distribution<int> (0, (int)chunk.getSize() - 1) (
                    random)] = (char)byte (random);
        }

        const int size = std::uniform_int_distribution<int> (0, 4) (random) == 0
                             ? std::uniform_int_distribution<int> (0, (int)chunk.getSize()) (random)
                             : (int)chunk.getSize();
        if (restoreAndCheck (p, chunk.getData(), size))
        {
            ++accepted;
            restoreState (p, good);
        }
    }

    // Mutations inside attribute values leave valid documents behind; the rest
    // must be rejected as a whole.
    EXPECT_GT (accepted, 0);
    EXPECT_NEAR (parameterValue (p, "Rf Gain"), 4.2f, 1e-5f);
}

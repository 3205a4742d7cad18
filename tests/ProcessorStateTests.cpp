// Saved state: the chunk's bytes, what a restore accepts and what it ignores.

#include "AllocationCounter.h"
#include "Preferences.h"
#include "SharedConstants.h"
#include "StateDocuments.h"
#include "StateTestSupport.h"
#include "UntrustedXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace
{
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

// What a chunk saves as after a restore depends on the chunk alone, not on
// the solos the instance had on before it.
TEST (SavedState, RestoredChunkSavesTheSameBytesWhateverTheInstanceHeldBefore)
{
    const auto withRoot = [] (const juce::String& root)
    { return chunkWithText (freshDocument.replace ("<Parameters>", root)); };
    const struct
    {
        const char* what;
        juce::MemoryBlock chunk;
    } chunks[] = {
        { "every solo off, no count", chunkWithText (freshDocument) },
        { "every solo off, count 0", withRoot (R"(<Parameters numSolos="0">)") },
        { "a solo on",
          chunkWithText (freshDocument.replace (R"(<PARAM id="C Solo" value="0.0"/>)",
                                                R"(<PARAM id="C Solo" value="1.0"/>)")) },
    };
    const struct
    {
        const char* what;
        std::function<void (KestroUpmixAudioProcessor&)> history;
    } histories[] = {
        { "a solo on", [] (auto& p) { setParameter (p, "Ls Solo", 1.0f); } },
        { "a solo on, its count written",
          [] (auto& p)
          {
              setParameter (p, "Ls Solo", 1.0f);
              ProcessorTestAccess::runStateWriter (p);
          } },
        { "a solo on and off again",
          [] (auto& p)
          {
              setParameter (p, "Ls Solo", 1.0f);
              ProcessorTestAccess::runStateWriter (p);
              setParameter (p, "Ls Solo", 0.0f);
              ProcessorTestAccess::runStateWriter (p);
          } },
    };

    const auto restoredAndSaved = [] (KestroUpmixAudioProcessor& p, const juce::MemoryBlock& chunk)
    {
        restoreState (p, chunk);
        ProcessorTestAccess::runStateWriter (p); // the message thread's next tick
        return saveState (p);
    };

    for (const auto& c : chunks)
    {
        SCOPED_TRACE (c.what);
        KestroUpmixAudioProcessor fresh;
        const auto expected = restoredAndSaved (fresh, c.chunk);

        for (const auto& h : histories)
        {
            SCOPED_TRACE (h.what);
            KestroUpmixAudioProcessor p;
            h.history (p);
            EXPECT_EQ (chunkText (restoredAndSaved (p, c.chunk)), chunkText (expected));
            EXPECT_EQ (ProcessorTestAccess::numSolos (p), ProcessorTestAccess::numSolos (fresh));
        }
    }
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

TEST (SavedState, TextThatIsNotAPlainDocumentInValidUtf8IsRefusedQuickly)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        // The framework's parser steps back over a stray continuation byte
        // and loops forever.
        { "invalid sequence in a value", "<Parameters a=\"\xc7\xa3\xa3\xbf\xa6\"/>" },
        { "flipped bit in a closing tag", "<Parameters><a></P\xe1rameters>" },
        { "cut off at the end", declaration + "<Parameters numSolos=\"\xc3" },
        { "cut off inside", declaration + "<Parameters numSolos=\"\xe2\x82\"/>" },
        { "stray continuation byte", declaration + "<Parameters numSolos=\"\x80\"/>" },
        { "overlong form", declaration + "<Parameters numSolos=\"\xc0\xaf\"/>" },
        { "surrogate", declaration + "<Parameters numSolos=\"\xed\xa0\x80\"/>" },
        { "above the last code point",
          declaration + "<Parameters numSolos=\"\xf4\x90\x80\x80\"/>" },
        { "reference to a surrogate", declaration + "<Parameters numSolos=\"&#xD800;\"/>" },
        // The parser steps past the end of its text on a cut-off reference.
        { "hexadecimal reference cut off", declaration + "<Parameters><PARAM id=\"&#x" },
        { "reference without its semicolon", declaration + "<Parameters numSolos=\"&#x31\"/>" },
        { "bare ampersand", declaration + "<Parameters numSolos=\"&\"/>" },
        { "unknown entity", declaration + "<Parameters numSolos=\"&one;\"/>" },
        // XML forbids an attribute twice; the tree would keep both values.
        { "duplicate value",
          declaration +
              R"(<Parameters><PARAM id="C Gain" value="nan" value="nan"/></Parameters>)" },
        { "duplicate value, the first not a number",
          declaration +
              R"(<Parameters><PARAM id="C Gain" value="-nan" value="+5"/></Parameters>)" },
        { "duplicate value in binary form",
          declaration +
              R"(<Parameters><PARAM id="C Gain" value="-3" base64:value="////"/></Parameters>)" },
        { "duplicate root property",
          declaration + R"(<Parameters linkStateLR="0" linkStateLR="1"/>)" },
        // Far larger than the plug-in's own state; the later saves would
        // take seconds.
        { "80000 attributes", declaration + "<Parameters" + numberedAttributes (80000) + "/>" },
        { "too many attributes", declaration + "<Parameters" + numberedAttributes (1100) + "/>" },
        { "a million entities",
          declaration + "<Parameters a=\"" + repeated ("&lt;", 1000000) + "\"/>" },
        { "too many elements",
          declaration + "<Parameters>" + repeated ("<a/>", 300) + "</Parameters>" },
        // Markup that the plug-in never writes.
        { "processing instruction", declaration + "<Parameters><?pi?></Parameters>" },
        { "second declaration", declaration + declaration + "<Parameters/>" },
        { "declaration after white space", " " + declaration + "<Parameters/>" },
        { "comment", declaration + "<Parameters><!-- note --></Parameters>" },
        { "CDATA", declaration + "<Parameters><![CDATA[x]]></Parameters>" },
        { "document type", "<!DOCTYPE Parameters><Parameters/>" },
        { "text content", declaration + "<Parameters>x</Parameters>" },
        { "namespaced name", declaration + "<Parameters xml:lang=\"en\"/>" },
        { "name beyond ASCII", declaration + "<Parameters caf\xc3\xa9=\"1\"/>" },
        { "unquoted value", declaration + "<Parameters numSolos=1/>" },
        { "raw control character", declaration + "<Parameters numSolos=\"\x01\"/>" },
        { "mismatched end tag", declaration + "<Parameters><PARAM></Param></Parameters>" },
        { "second root", declaration + "<Parameters/><Parameters/>" },
        { "reference to zero", declaration + "<Parameters numSolos=\"&#0;\"/>" },
        { "reference beyond Unicode", declaration + "<Parameters numSolos=\"&#x110000;\"/>" },
        { "entity name in capitals", declaration + "<Parameters numSolos=\"&LT;\"/>" },
    };

    KestroUpmixAudioProcessor p;
    setParameter (p, "C Gain", -3.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto chunk = chunkWithBytes (c.text);
        const auto treeBefore = p.apvts.state;
        EXPECT_LT (timedRestore (p, chunk, (int)chunk.getSize()), 1.0);
        EXPECT_EQ (p.apvts.state, treeBefore);
        EXPECT_EQ (parameterValue (p, "C Gain"), -3.0f);
    }
}

TEST (SavedState, PlainDocumentsWithTextBeyondAsciiAreAccepted)
{
    KestroUpmixAudioProcessor p;
    const auto chunk = chunkWithBytes (
        declaration +
        "<Parameters note=\"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 &amp; &#x263A;\">" +
        R"(<PARAM id="C Gain" value="-6"/></Parameters>)");
    restoreState (p, chunk);

    EXPECT_EQ (parameterValue (p, "C Gain"), -6.0f);
    EXPECT_EQ (p.apvts.state["note"].toString(),
               juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 & \xe2\x98\xba"));
    // A length that counts the closing zero byte, as some writers do.
    auto withZero = saveState (p);
    const auto length = (juce::uint32)withZero.getSize() - 8;
    withZero.copyFrom (&length, 4, 4);
    setParameter (p, "C Gain", 0.0f);
    restoreState (p, withZero);
    EXPECT_EQ (parameterValue (p, "C Gain"), -6.0f);
    expectSavesIntoWhatRestores (p);

    // Every form the framework's writer uses, and the white space and quotes
    // that XML allows around them.
    restoreState (
        p, chunkWithBytes ("<?xml version='1.0'?>\r\n<Parameters\n\tnote = 'a&#1;&#x10FFFF;&#xfffe;"
                           "&#0000065;&quot;&apos;&#10;\t\"' many=\"" +
                           repeated ("&lt;", 1100) +
                           "\" >\r\n  <PARAM id=\"C Gain\" value=\"-5\" />\n"
                           "</Parameters >\r\n"));
    EXPECT_EQ (parameterValue (p, "C Gain"), -5.0f);
    EXPECT_EQ (p.apvts.state["note"].toString(),
               juce::String::fromUTF8 ("a\x01\xf4\x8f\xbf\xbf\xef\xbf\xbe"
                                       "A\"'\n\t\""));
    EXPECT_EQ (p.apvts.state["many"].toString().length(), 1100);
    expectSavesIntoWhatRestores (p);
}

TEST (SavedState, EveryFormOfValueLeavesEveryParameterFiniteAndInRange)
{
    struct Case
    {
        const char* attribute; // as it stands in the document
        float gain;            // what "L In Gain" then holds (default 0)
        float bypass;          // what "Bypass" then holds (default 0)
    };
    const Case cases[] = {
        { R"(value="nan")", 0.0f, 0.0f },
        { R"(value="-nan")", 0.0f, 0.0f },
        { R"(value="Infinity")", 0.0f, 0.0f },
        { R"(value="-Infinity")", 0.0f, 0.0f },
        { R"(value="1e309")", 0.0f, 0.0f },
        // A number, however large, is clamped into the range.
        { R"(value="1e39")", 12.0f, 1.0f },
        { R"(value="-1e39")", -60.0f, 0.0f },
        // Exponents too long for the framework's own reading of text.
        { R"(value="1e99999999999")", 0.0f, 0.0f },
        { R"(value="-1e-99999999999")", 0.0f, 0.0f },
        { R"(value="  +2.5e0000000000000000001")", 12.0f, 1.0f },
        { R"(value="-7.5")", -7.5f, 0.0f },
        { R"(value="1.7976931348623157e308")", 12.0f, 1.0f },
        // Binary values are no part of the plug-in's state: the document is
        // refused and nothing changes.
        { R"(base64:value="////")", -20.0f, 1.0f },
        { R"(base64:value="AAAAAAAA+H8=")", -20.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attribute);
        KestroUpmixAudioProcessor p;
        setParameter (p, "L In Gain", -20.0f);
        setParameter (p, "Bypass", 1.0f);

        restoreState (p, chunkWithText (declaration + "<Parameters><PARAM id=\"L In Gain\" " +
                                        c.attribute + "/><PARAM id=\"Bypass\" " + c.attribute +
                                        "/></Parameters>"));

        expectUsableParameters (p);
        EXPECT_EQ (parameterValue (p, "L In Gain"), c.gain);
        EXPECT_EQ (parameterValue (p, "Bypass"), c.bypass);
    }
}

// A number too large or too small for a double reads as an infinity or a
// zero by its value, wherever its digits and its exponent put it. As a
// parameter value either gives the default, so this reads the text directly.
TEST (SavedState, NumbersOutOfRangeReadAsInfinityOrZeroByTheirValue)
{
    const std::string zeros (400, '0');
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        std::string text;
        double number;
    };
    const Case cases[] = {
        // Long digit runs on either side of the point.
        { "0." + zeros + "1", 0.0 },
        { "-0." + zeros + "1", -0.0 },
        { "." + zeros + "1", 0.0 },
        { "1" + zeros + "e-1", infinity },
        { " -1" + zeros + "e-1", -infinity },
        { "1" + zeros + "e-" + std::string (30, '0') + "1", infinity },
        { "0." + zeros + "1e+5", 0.0 },
        { "0." + zeros + "1e77", 0.0 },
        // An exponent cut off is no part of the number.
        { "1" + zeros + "e-", infinity },
        // Exponents with very many digits.
        { "1e-99999999999999999999", 0.0 },
        { "-1e+99999999999999999999", -infinity },
        { "1e+99999999999999999999", infinity },
        { "0e99999", 0.0 },
        // Digits and exponent that cancel.
        { "0." + zeros + "1e401", 1.0 },
        { "1" + zeros + "e-400", 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 40) + "... of " + std::to_string (c.text.size()));
        const double number = numberFromProperty (juce::String (c.text));
        EXPECT_EQ (number, c.number);
        EXPECT_EQ (std::signbit (number), std::signbit (c.number));
    }
}

// Mutated chunks, seeded and reproducible: after each one every parameter is
// usable, audio stays finite and the restore returned within a second, and
// every chunk taken in saves into one that restores the same settings. The
// mutations aim at what has broken restores before: invalid and cut-off
// UTF-8, forms of a value that are not finite numbers, repeated attributes,
// markup the plug-in never writes, binary attributes, references across the
// whole 32-bit range, and documents at and just under every bound.
TEST (SavedState, TwentyThousandHostileChunksLeaveAUsableProcessor)
{
    PreparedProcessor host (48000.0, 32);
    auto& p = host.processor;
    setParameter (p, "Rf Gain", 4.2f);
    setParameter (p, "C Solo", 1.0f);
    const auto good = saveState (p);
    const std::string goodText = chunkText (good).toStdString();

    const std::string fragments[] = {
        "nan",
        "-nan",
        "Infinity",
        "-Infinity",
        "1e309",
        "1e39",
        "-1e39",
        "0x1p999",
        "",
        "\" value=\"nan",
        "\" base64:value=\"////",
        "\" value=\"1e39\" value=\"nan",
        "\xc7\xa3\xa3\xbf\xa6",
        "\xe1",
        "\xc3",
        "\xe2\x82",
        "\xf0\x9f\x98",
        "\x80",
        "\xbf\xbf",
        "\xed\xa0\x80",
        "\xc0\xaf",
        "\xf8\x88\x80\x80\x80",
        "&#xD800;",
        "&#0;",
        "&#x110000;",
        "&lt;",
        "&",
        "&#",
        "<",
        ">",
        "</Parameters>",
        "\"",
        "'",
        "=",
        "<!--",
        "-->",
        "<!DOCTYPE a>",
        "<?",
        "<a/>",
        std::string (1, '\0'),
        "\xef\xbb\xbf",
        "<?pi?>",
        "<?"
        "?>",
        "<?xml version=\"1.0\"?>",
        "<!-- note -->",
        "<![CDATA[x]]>",
        "<!DOCTYPE Parameters>",
        "]]>",
        " base64:x=\"-1.\"",
        " base64:x=\"100000000.\"",
        " base64:numSolos=\"AQAAAA==\"",
        "\" base64:value=\"AAAAAAAACEA=",
        "1.7976931348623157e308",
        "500.0",
        "\xc3\xa9",
    };
    std::mt19937 random (20261213u);
    const auto pick = [&random] (size_t count)
    { return (size_t)std::uniform_int_distribution<size_t> (0, count - 1) (random); };
    // A character reference to anywhere in 32 bits, often near an edge of
    // what Unicode allows.
    const auto reference = [&]
    {
        const juce::uint32 edges[] = { 0,        1,          0xd7ff,     0xd800,
                                       0xdfff,   0xe000,     0xfffe,     0x10ffff,
                                       0x110000, 0x7fffffff, 0x80000000, 0xffffffff };
        const juce::uint32 codePoint =
            pick (2) == 0 ? edges[pick (std::size (edges))] : (juce::uint32)random();
        return pick (2) == 0
                   ? "&#x" + juce::String::toHexString ((juce::int64)codePoint).toStdString() + ";"
                   : "&#" + std::to_string (codePoint) + ";";
    };
    const auto fragment = [&]
    { return pick (4) == 0 ? reference() : fragments[pick (std::size (fragments))]; };

    // The document grown to, or to just under, one of the bounds.
    const auto grown = [&]
    {
        using namespace UntrustedXmlLimits;
        using StateDocuments::grownDocument;
        const int under = (int)pick (6);
        switch (pick (3))
        {
            case 0:
                return grownDocument (0, maxElements - StateDocuments::ownElements - under);
            case 1:
                return grownDocument (maxAttributes - StateDocuments::ownAttributes - under, 0);
            default:
                return grownDocument (0, 0, maxBytes - (size_t)under * 200);
        }
    };

    const auto mutate = [&] (std::string text)
    {
        const int mutations = std::uniform_int_distribution<int> (1, 4) (random);
        for (int m = 0; m < mutations && !text.empty(); ++m)
        {
            const size_t at = pick (text.size());
            switch (pick (6))
            {
                case 0: // one byte changed
                    text[at] = (char)std::uniform_int_distribution<int> (0, 255) (random);
                    break;
                case 1:
                    text.insert (at, fragment());
                    break;
                case 2: // the content of a value replaced
                {
                    const auto value = text.find ("value=\"", at);
                    if (value != std::string::npos)
                    {
                        const auto begin = value + 7;
                        text.replace (begin, text.find ('"', begin) - begin, fragment());
                    }
                    break;
                }
                case 3: // cut off, often inside a multi-byte sequence just added
                    text.resize (at);
                    break;
                case 4:
                    text += fragment();
                    break;
                default: // an attribute repeated in its element
                {
                    const auto value = text.find (" value=\"", at);
                    if (value != std::string::npos)
                    {
                        const auto end = text.find ('"', value + 8);
                        if (end != std::string::npos)
                            text.insert (end + 1, text.substr (value, end + 1 - value));
                    }
                }
            }
        }
        return text;
    };

    juce::AudioBuffer<float> buffer (6, 32);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round)
    {
        const auto chunk = chunkWithBytes (mutate (pick (16) == 0 ? grown() : goodText));
        const int size = pick (8) == 0 ? (int)pick (chunk.getSize() + 1) : (int)chunk.getSize();

        const auto treeBefore = p.apvts.state;
        const double seconds = timedRestore (p, chunk, size);
        ASSERT_LT (seconds, 1.0) << "round " << round;
        expectUsableParameters (p);
        if (p.apvts.state != treeBefore)
        {
            ++accepted;
            expectSavesIntoWhatRestores (p);
            if (pick (8) == 0)
            {
                changeEverySetting (p);
                expectSavesIntoWhatRestores (p);
            }
        }

        buffer = noiseBuffer (6, 32, (unsigned)round);
        host.process (buffer);
        for (int c = 0; c < 6; ++c)
            for (int k = 0; k < 32; ++k)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, k))) << "round " << round;

        if (::testing::Test::HasFailure())
            FAIL() << "round " << round;
    }
    // Many mutations leave a document that is still plain and well-formed, so
    // the values in it reach the parameters.
    EXPECT_GT (accepted, 500);
}

// At and around every bound. A document is taken in only when its save stays
// within the bounds however the user then changes the settings: the plug-in
// lengthens values and adds the solo count and the link settings, but never
// adds elements after a restore.
TEST (SavedState, DocumentsAtAndJustUnderEveryBound)
{
    using namespace UntrustedXmlLimits;
    using StateDocuments::grownDocument;
    constexpr int spareAttributes = maxAttributes - StateDocuments::ownAttributes;
    constexpr int spareElements = maxElements - StateDocuments::ownElements;
    constexpr int addedLater = 4; // the solo count and three link settings

    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        { "bytes a kilobyte under the bound", grownDocument (0, 0, maxBytes - 1024), true },
        { "bytes at the bound", grownDocument (0, 0, maxBytes), false },
        { "bytes past the bound", grownDocument (0, 0, maxBytes + 1), false },
        { "elements just under the bound", grownDocument (0, spareElements - 1), true },
        { "elements at the bound", grownDocument (0, spareElements), true },
        { "elements past the bound", grownDocument (0, spareElements + 1), false },
        { "attributes leaving room for those added later",
          grownDocument (spareAttributes - addedLater, 0), true },
        { "attributes leaving too little room", grownDocument (spareAttributes - addedLater + 1, 0),
          false },
        { "attributes at the bound", grownDocument (spareAttributes, 0), false },
        { "attributes past the bound", grownDocument (spareAttributes + 1, 0), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KestroUpmixAudioProcessor p;
        setParameter (p, "C Gain", -3.0f);
        const auto treeBefore = p.apvts.state;

        const auto chunk = chunkWithBytes (c.text);
        EXPECT_LT (timedRestore (p, chunk, (int)chunk.getSize()), 1.0);
        ASSERT_EQ (p.apvts.state != treeBefore, c.accepted);
        EXPECT_EQ (parameterValue (p, "C Gain"), c.accepted ? 0.0f : -3.0f);
        if (c.accepted)
        {
            EXPECT_EQ (chunkText (saveState (p)).toStdString(), c.text);
            expectSavesIntoWhatRestores (p);
            changeEverySetting (p);
            expectSavesIntoWhatRestores (p);
        }
    }
}

// States that crashed, hung or stalled the host, or that were taken in and
// then saved into a chunk that the next session refused, losing every
// setting. Each is refused now, or taken in so that it saves into a chunk
// that restores the same settings, quickly and with little memory.
TEST (SavedState, HostileChunksAreRefusedOrSaveIntoWhatRestores)
{
    const auto document = [] (const std::string& rootAttributes, const std::string& children)
    { return declaration + "<Parameters" + rootAttributes + ">" + children + "</Parameters>"; };
    const auto param = [] (const std::string& id, const std::string& value)
    { return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>"; };

    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
        std::vector<std::pair<const char*, float>> values = {}; // after the restore
        std::vector<std::string> saved = {};                    // text in the next save
    };
    const Case cases[] = {
        // The framework wrote a reference far beyond Unicode as bytes that its
        // own reader takes for a zero, and then copied past its buffer.
        { "reference far beyond Unicode",
          document ("", param ("Lf Gain", " &#x80000000;0123456789abcdef")), false },
        { "decimal reference beyond 32 bits", document (" note=\"&#99999999999;\"", ""), false },
        // The framework made a binary block of the size before the dot.
        { "binary attribute of negative size", "<Parameters base64:x=\"-1.\"/>", false },
        { "binary attribute of 100 MB", "<Parameters base64:x=\"100000000.\"/>", false },
        { "binary attribute of 2 GB", "<Parameters base64:x=\"2147483647.\"/>", false },
        // The framework's parser looped for ever on these.
        { "processing instruction before text", "<Parameters><?pi?>x</Parameters>", false },
        { "empty processing instruction",
          "<a><?"
          "?>b",
          false },
        // Saved as references, 1,025 of them: once over a bound, now fine.
        { "a thousand accented letters",
          document (" note=\"" + repeated ("\xc3\xa9", 1025) + "\"", ""), true },
        // The saves of these grow past a bound.
        { "250 extra elements", document ("", repeated ("<a/>", 250)), false },
        { "1000 extra attributes", document (numberedAttributes (1000), ""), false },
        // Kept beside the property that the plug-in then writes.
        { "binary solo count", document (" base64:numSolos=\"AQAAAA==\"", param ("C Solo", "1")),
          false },
        { "binary value", document ("", "<PARAM id=\"C Gain\" base64:value=\"AAAAAAAACEA=\"/>"),
          false },
        { "binary link setting", document (" base64:linkStateLR=\"AQ==\"", ""), false },
        // The largest double, saved with 16 digits, read back as an infinity.
        { "the largest double on parameters at their maximum",
          document ("", param ("Lf Gain", "1.7976931348623157e308") +
                            param ("C Mute", "1.7976931348623157e308")),
          true,
          { { "Lf Gain", 12.0f }, { "C Mute", 1.0f } },
          { R"(<PARAM id="Lf Gain" value="12.0"/>)", R"(<PARAM id="C Mute" value="1.0"/>)" } },
        // Values are saved as the parameters hold them; the solo count is
        // counted again.
        { "values out of range and a stale solo count",
          document (" numSolos=\"5\" linkStateLR=\"yes\"", param ("Bypass", "7.0") +
                                                               param ("Lf Gain", "500.0") +
                                                               param ("Rs Gain", "-6.55")),
          true,
          { { "Bypass", 1.0f }, { "Lf Gain", 12.0f } },
          { R"(<Parameters numSolos="0" linkStateLR="1">)", R"(<PARAM id="Bypass" value="1.0"/>)",
            R"(<PARAM id="Lf Gain" value="12.0"/>)" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KestroUpmixAudioProcessor p;
        setParameter (p, "Lf Gain", 12.0f);
        setParameter (p, "C Mute", 1.0f);
        saveState (p); // the tree catches up with the values, as its timer does in a host
        const auto valuesBefore = allParameterValues (p);
        const auto treeBefore = p.apvts.state;

        const auto chunk = chunkWithBytes (c.text);
        {
            const ScopedAllocationCount allocations;
            EXPECT_LT (timedRestore (p, chunk, (int)chunk.getSize()), 1.0);
            EXPECT_LT (allocations.getBytes(), 4u << 20);
        }
        expectUsableParameters (p);

        ASSERT_EQ (p.apvts.state != treeBefore, c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ (allParameterValues (p), valuesBefore);
            continue;
        }

        for (const auto& [id, value] : c.values)
            EXPECT_EQ (parameterValue (p, id), value) << id;
        const auto saved = chunkText (saveState (p));
        for (const auto& text : c.saved)
            EXPECT_TRUE (saved.contains (text)) << text << "\nin " << saved;
        expectSavesIntoWhatRestores (p);
    }
}

TEST (SavedState, LinkSettingsReadAsTheFrameworkReadsSwitches)
{
    struct Case
    {
        const char* text;
        bool linked;
    };
    const Case cases[] = {
        { "1", true },     { "0", false },          { "true", true },
        { " yes ", true }, { "-0", false },         { "abc", false },
        { "00002", true }, { "-2147483648", true }, { "99999999999999999999999", true }
    };
    for (const auto& c : cases)
    {
        KestroUpmixAudioProcessor p;
        restoreState (p,
                      chunkWithText (declaration + "<Parameters linkStateLR=\"" + c.text + "\"/>"));
        EXPECT_EQ (p.getLinkState ("linkStateLR"), c.linked) << c.text;
    }
}

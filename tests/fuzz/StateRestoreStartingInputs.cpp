// Writes the state-restore fuzzer's starting inputs and dictionary:
//   state_restore_starting_inputs <folder> <dictionary file>
// The starting inputs are the processor's own chunks, the editor's
// preferences file and inputs that once crashed, hung or did not survive
// their own save. Each starts with the byte that picks its target (see
// StateRestoreFuzzing.h).

#include "SharedConstants.h"
#include "StateDocuments.h"
#include "StateRestoreFuzzing.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace StateRestoreFuzzing;

namespace
{
// One starting input as it is written to the folder: its name becomes the file name, its target
// and baseline become the selector byte that opens the file, and its data follows that byte.
struct StartingInput
{
    std::string name;
    Target target;
    Baseline baseline;
    std::string data;
};

// The string is built with an explicit size, so zero bytes inside the block are kept rather than
// ending the copy.
std::string toString (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The text of a chunk: what lies between its header and its closing zero.
std::string chunkText (const juce::MemoryBlock& chunk)
{
    // Skips the 8-byte header and drops the closing zero, taking size minus 9 characters; a
    // 100-byte chunk, for instance, gives the 91 characters from offset 8 to offset 98.
    return toString (chunk).substr (8, chunk.getSize() - 9);
}

using StateDocuments::numberedAttributes;
using StateDocuments::repeated;

// The attribute as JUCE writes a binary property: base64 with its size.
std::string binaryAttribute (const char* name)
{
    // A one-property tree holding a three-byte block is turned into XML, so that the attribute's
    // spelling, prefix and size marker come from JUCE itself rather than being written by hand.
    juce::ValueTree tree ("t");
    tree.setProperty (name, juce::var (juce::MemoryBlock ("\x01\x02\x03", 3)), nullptr);
    const auto xml = tree.createXml();
    // The tree has only this one property, so attribute 0 of its XML is the one wanted.
    return xml->getAttributeName (0).toStdString() + "=\"" +
           xml->getAttributeValue (0).toStdString() + "\"";
}

// Every parameter and link set to something other than its default.
juce::MemoryBlock everySettingChunk()
{
    KestroUpmixAudioProcessor p;
    // Eight values; the loop below reads one per gain, so this array must hold at least numGains
    // entries.
    const float gains[] = { -6.5f, 3.1f, -12.0f, 12.0f, -60.0f, 0.5f, -0.1f, 7.7f };
    for (int i = 0; i < ParameterIds::numGains; ++i)
        setParameter (p, ParameterIds::gains[i], gains[i]);
    for (int i = 0; i < ParameterIds::numOutputs; ++i)
    {
        // Mutes alternate off, on, off by index and solos take the opposite value, so output 0 is
        // soloed, output 1 muted, and so on, and the solo count differs from its default.
        setParameter (p, ParameterIds::mutes[i], (float)(i % 2));
        setParameter (p, ParameterIds::solos[i], (float)((i + 1) % 2));
    }
    setParameter (p, ParameterIds::bypass, 1.0f);
    p.setLinkState ("linkStateIn", true);
    // Set to false on purpose: a fresh instance leaves links unset rather than off, so false still
    // differs from the default.
    p.setLinkState ("linkStateLR", false);
    p.setLinkState ("linkStateLsRs", true);
    // Copies the solo count into the state before saving, as the message thread's timer would, so
    // that the chunk holds it.
    ProcessorTestAccess::runStateWriter (p);
    return saveState (p);
}

std::vector<StartingInput> makeStartingInputs()
{
    const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    const std::string eAcute = "\xc3\xa9";
    const auto defaultChunk = []
    {
        KestroUpmixAudioProcessor p;
        return saveState (p);
    }();
    const auto everySetting = everySettingChunk();
    // The chunk of a processor at the top baseline; it is later restored over the bottom baseline,
    // so that every value changes.
    const auto topChunk = []
    {
        KestroUpmixAudioProcessor p;
        applyBaseline (p, Baseline::top);
        return saveState (p);
    }();

    // A document just under the byte bound of a restore, which the
    // parameters a restore appends push over it.
    const std::string nearBound = []
    {
        const std::string head = R"(<Parameters note=")", tail = R"("/>)";
        // Head and tail together take 21 bytes, so the document comes to exactly 65300 bytes, with
        // 65279 of them 'x'.
        return head + std::string (65300 - head.size() - tail.size(), 'x') + tail;
    }();

    const auto wrapped = Target::wrappedChunk;
    const auto defaults = Baseline::defaults;
    // Each entry's target and baseline pick how the fuzzer feeds its data; the same text can be
    // tried from another starting state just by changing its baseline.
    return {
        { "chunk-default", Target::rawChunk, defaults, toString (defaultChunk) },
        { "chunk-every-setting", Target::rawChunk, defaults, toString (everySetting) },
        { "chunk-top", Target::rawChunk, Baseline::bottom, toString (topChunk) },
        { "text-default", wrapped, defaults, chunkText (defaultChunk) },
        { "text-every-setting", wrapped, Baseline::top, chunkText (everySetting) },
        { "text-reference-beyond-unicode", wrapped, defaults,
          R"(<Parameters><PARAM id="Lf Gain" value=" &#x80000000;0123456789abcdef"/></Parameters>)" },
        { "text-reference-beyond-unicode-long", wrapped, defaults,
          declaration + R"(<Parameters><PARAM id="C Gain" value=" &#xFFFFFFFF;)" +
              repeated ("0123456789abcdef", 8) + R"("/></Parameters>)" },
        { "text-base64-negative-size", wrapped, defaults, R"(<Parameters base64:x="-1."/>)" },
        { "text-base64-large-size", wrapped, defaults, R"(<Parameters base64:x="100000000."/>)" },
        { "text-instruction-then-text", wrapped, defaults, "<Parameters><?pi?>x</Parameters>" },
        { "text-empty-instruction-then-text", wrapped, defaults, "<a><?\?>b" },
        { "text-many-non-ascii", wrapped, defaults,
          "<Parameters note=\"" + repeated (eAcute, 1025) + "\"/>" },
        { "text-near-byte-bound", wrapped, defaults, nearBound },
        { "text-many-elements", wrapped, defaults,
          "<Parameters>" + repeated ("<a/>", 250) + "</Parameters>" },
        { "text-many-attributes", wrapped, defaults,
          "<Parameters" + numberedAttributes (1000) + "/>" },
        { "text-binary-solo-count", wrapped, defaults,
          "<Parameters " + binaryAttribute ("numSolos") +
              R"(><PARAM id="Lf Solo" value="1"/></Parameters>)" },
        { "text-binary-solo-count-beside-its-text", wrapped, defaults,
          R"(<Parameters numSolos="0" base64:numSolos="x"><PARAM id="Lf Solo" value="1"/>)"
          R"(</Parameters>)" },
        { "text-binary-value-and-link", wrapped, defaults,
          "<Parameters " + binaryAttribute ("linkStateLR") + R"(><PARAM id="C Gain" )" +
              binaryAttribute ("value") + "/></Parameters>" },
        { "text-largest-double-at-top", wrapped, Baseline::top,
          R"(<Parameters><PARAM id="Lf Gain" value="1.7976931348623157e308"/>)"
          R"(<PARAM id="C Mute" value="1.7976931348623157e308"/></Parameters>)" },
        { "text-unclamped", wrapped, defaults,
          declaration + R"(<Parameters numSolos="5"><PARAM id="Bypass" value="7.0"/>)"
                        R"(<PARAM id="Lf Gain" value="500.0"/></Parameters>)" },
        { "preferences-editor", Target::preferencesFile, defaults,
          declaration + "\r\n\r\n<PREFERENCES sizeRatio=\"1.0\"/>\r\n" },
        { "preferences-base64-negative-size", Target::preferencesFile, defaults,
          declaration + "\r\n\r\n<PREFERENCES sizeRatio=\"1.0\" base64:x=\"-1.\"/>\r\n" },
        { "preferences-instruction-then-text", Target::preferencesFile, defaults,
          declaration + "\r\n\r\n<PREFERENCES sizeRatio=\"1.0\"><?pi?>x</PREFERENCES>\r\n" },
        { "preferences-many-non-ascii", Target::preferencesFile, defaults,
          "<PREFERENCES sizeRatio=\"1.25\" note=\"" + repeated (eAcute, 1025) + "\"/>" },
        { "preferences-largest-double", Target::preferencesFile, defaults,
          "<PREFERENCES sizeRatio=\"1.7976931348623157e308\"/>" },
    };
}

// Tokens of the documents that a restore reads, for libFuzzer's -dict.
std::vector<std::string> dictionaryTokens()
{
    // Besides XML syntax, the tokens include extreme numbers, out-of-range character references
    // and malformed UTF-8 sequences, so that mutations reach number parsing and text decoding and
    // not only element structure.
    std::vector<std::string> tokens = { "<?xml",
                                        "?>",
                                        "version=\"1.0\"",
                                        "encoding=\"UTF-8\"",
                                        "<!--",
                                        "-->",
                                        "<![CDATA[",
                                        "]]>",
                                        "<!DOCTYPE",
                                        "<!ENTITY",
                                        "SYSTEM",
                                        "<?",
                                        "</",
                                        "/>",
                                        "=\"",
                                        "\r\n",
                                        "&#x",
                                        "&#",
                                        "&amp;",
                                        "&lt;",
                                        "&gt;",
                                        "&quot;",
                                        "&apos;",
                                        "&#x80000000;",
                                        "&#xD800;",
                                        "&#x110000;",
                                        "&#0;",
                                        "base64:",
                                        "Parameters",
                                        "PARAM",
                                        "id=\"",
                                        "value=\"",
                                        "numSolos",
                                        "linkStateIn",
                                        "linkStateLR",
                                        "linkStateLsRs",
                                        "PREFERENCES",
                                        "sizeRatio",
                                        "nan",
                                        "-nan",
                                        "inf",
                                        "-inf",
                                        "1e309",
                                        "-1e309",
                                        "1.7976931348623157e308",
                                        "4.9406564584124654e-324",
                                        "-1.",
                                        "100000000.",
                                        "2147483647",
                                        "4294967296",
                                        "0x",
                                        "true",
                                        "yes",
                                        "VC2!",
                                        "\xef\xbb\xbf",
                                        "\xc3\xa9",
                                        "\xf0\x80\x80\x80",
                                        "\xed\xa0\x80",
                                        "\xf4\x90\x80\x80" };
    // The real parameter ids are appended, so that mutated id attributes can name actual
    // parameters rather than only made-up ones.
    for (const auto* id : ParameterIds::gains)
        tokens.push_back (id);
    for (const auto* id : ParameterIds::mutes)
        tokens.push_back (id);
    for (const auto* id : ParameterIds::solos)
        tokens.push_back (id);
    tokens.push_back (ParameterIds::bypass);
    return tokens;
}

// A token in libFuzzer's dictionary syntax: quoted, with quotes,
// backslashes and bytes outside printable ASCII escaped.
std::string dictionaryEntry (const std::string& token)
{
    std::string entry = "\"";
    // Bytes are read as unsigned char, so that bytes from 0x80 up compare as large values and fall
    // to the hex branch rather than being treated as negative.
    for (unsigned char c : token)
    {
        // A quote or backslash gets a backslash before it; the token a"b, for example, becomes
        // "a\"b".
        if (c == '"' || c == '\\')
            entry += std::string ("\\") + (char)c;
        else if (c >= 0x20 && c < 0x7f)
            entry += (char)c;
        else
        {
            // Room for a backslash, 'x', two hex digits and the terminating zero; the byte 0xC3,
            // for example, is written as \xC3.
            char escaped[5];
            std::snprintf (escaped, sizeof (escaped), "\\x%02X", c);
            entry += escaped;
        }
    }
    return entry + "\"";
}

bool writeStartingInputs (const juce::File& folder)
{
    // The folder is emptied first, so that inputs left by an earlier run under other names do not
    // stay among the new ones.
    if (!folder.deleteRecursively() || !folder.createDirectory().wasOk())
        return false;

    for (const auto& input : makeStartingInputs())
    {
        // Target and baseline are packed as target times the number of baselines plus baseline;
        // wrappedChunk (1) with top (1) gives 4, which targetOf and baselineOf turn back into
        // wrappedChunk and top.
        const auto selector = (char)selectorFor (input.target, input.baseline);
        // A char plus a std::string yields a string with the selector as its first byte and the
        // data after it.
        const auto bytes = selector + input.data;
        // Writing stops at the first file that cannot be written, which fails the whole run.
        if (!folder.getChildFile (input.name).replaceWithData (bytes.data(), bytes.size()))
            return false;
    }
    return true;
}

bool writeDictionary (const juce::File& file)
{
    // libFuzzer skips lines that begin with '#', so this header does not become a token.
    juce::String text ("# XML and state tokens for the state-restore fuzzer (-dict).\n");
    for (const auto& token : dictionaryTokens())
        text << dictionaryEntry (token) << "\n";
    // After escaping, every entry is printable ASCII, so the text is written without a Unicode
    // format or header bytes, with plain line feeds.
    return file.replaceWithText (text, false, false, "\n");
}
} // namespace

int main (int argc, char** argv)
{
    // A wrong argument count exits with 2, kept apart from the 1 used for failures below.
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <folder> <dictionary file>\n", argv[0]);
        return 2;
    }

    // Runs before any JUCE start-up, so the preferences the processor reads and writes go to the
    // private folder from the start.
    const auto home = usePrivateHome ("ovelle-state-starting-inputs");
    // An empty File means the private folder could not be made; nothing is written then.
    if (home == juce::File())
        return 1;

    bool written = false;
    {
        // JUCE stays initialised only inside this scope, for as long as processors are made and
        // files written.
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        // The paths from the command line are taken relative to the working directory; because of
        // the &&, the dictionary is not written when the inputs fail.
        written = writeStartingInputs (cwd.getChildFile (argv[1])) &&
                  writeDictionary (cwd.getChildFile (argv[2]));
        // The private home is removed whether or not writing succeeded, before JUCE shuts down.
        home.deleteRecursively();
    }
    return written ? 0 : 1;
}

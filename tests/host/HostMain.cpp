// ovelle_test_host: loads a built VST3 or VST2 module through JUCE's plug-in
// hosting and reports, renders, saves and restores state, or opens the
// editor. Reports are JSON on standard output; errors go to standard error
// with exit code 1 (2 for a usage error).

#include "HostedPlugin.h"
#include "MessageLoopWaiting.h"
#include "ProcessorRendering.h"
#include "ScreenPixels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

namespace
{

using namespace ovelle::testtools;

constexpr double defaultSampleRate = 48000.0;
constexpr int defaultBlockSize = 512;
// The host window's own background, which the editor's painting covers.
const juce::Colour hostWindowBackground = juce::Colours::black;

const char* const usageHead =
    "usage: ovelle_test_host COMMAND MODULE [options]\n"
    "MODULE is a .vst3 bundle or a VST2 .so file.\n"
    "\n"
    "  info MODULE\n"
    "    Identity, channels, latency and parameters (index order) as JSON.\n"
    "  render MODULE ";
const char* const usageTail =
    "  save-state MODULE FILE [--set P=V]... [--state-property NAME=VALUE]...\n"
    "    Sets parameters (normalised values, P a name or an index), waits until the\n"
    "    plug-in's state document holds the solo count the switches give (30 s at\n"
    "    most), sets attributes on the root of that document, and saves the host's\n"
    "    state of the instance to FILE.\n"
    "    Reports the parameters and the plug-in's state document as JSON.\n"
    "  load-state MODULE FILE\n"
    "    Restores FILE into a new instance, waits as save-state does and reports as\n"
    "    save-state does.\n"
    "  restore-chunk MODULE FILE [--kind bank|program] [--save FILE] [--set P=V]...\n"
    "    Sets parameters as save-state does, then hands FILE to a new instance as the\n"
    "    plug-in's own state chunk (a VST2 host hands it as the bank, the default, or\n"
    "    as the current program), waits and reports as load-state does and writes the\n"
    "    plug-in's chunk after that to the --save file.\n"
    "  editor MODULE [--deadline-ms N] [--cycles N]\n"
    "    Opens the editor in a window (needs a display), runs the message loop until\n"
    "    the display shows the editor's painting near its top-left corner, or N ms\n"
    "    (default 30000) have passed, reports its size and the colour shown there,\n"
    "    and closes it; --cycles repeats that.\n";

int printUsage()
{
    std::cerr << usageHead << renderOptionsUsage << usageTail;
    return 2;
}

void printJson (const juce::var& report)
{
    std::cout << juce::JSON::toString (report).toStdString() << std::endl;
}

int fail (const juce::String& message)
{
    std::cerr << "error: " << message << std::endl;
    return 1;
}

// The plug-in's own state document, or nothing when its chunk holds none.
std::unique_ptr<juce::XmlElement> readStateDocument (HostedPlugin& plugin)
{
    juce::String error;
    const auto chunk = readPluginChunk (plugin, error);
    if (!chunk.has_value())
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (chunk->getData(),
                                                   static_cast<int> (chunk->getSize()));
}

juce::var describeState (HostedPlugin& plugin)
{
    auto* report = new juce::DynamicObject();
    report->setProperty ("parameters", describeParameters (*plugin.instance, plugin.format));

    if (const auto xml = readStateDocument (plugin))
        report->setProperty ("stateDocument",
                             xml->toString (juce::XmlElement::TextFormat().singleLine()));
    return report;
}

// The plug-in keeps the number of solo switches that are on in its state
// document, written by its own message thread a little after a switch moves;
// a state read at once may not hold it yet. One whose switches never moved
// holds no number.
bool holdsItsSoloCount (HostedPlugin& plugin)
{
    const auto document = readStateDocument (plugin);
    if (document == nullptr)
        return true; // nothing will come; the report shows that

    juce::StringArray switchesOn;
    for (const auto* child : document->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        if (id.endsWith (" Solo") && child->getDoubleAttribute ("value") >= 0.5)
            switchesOn.addIfNotAlreadyThere (id);
    }
    return document->hasAttribute ("numSolos")
               ? document->getIntAttribute ("numSolos") == switchesOn.size()
               : switchesOn.isEmpty();
}

// Waits until the plug-in's state holds what the plug-in writes into it later
// on its own, so that what is saved or reported is what the plug-in will keep.
void waitForSettledState (HostedPlugin& plugin)
{
    // The plug-in writes from a message thread of its own; the host's loop
    // runs meanwhile as a host's would.
    if (!runMessageLoopUntil ([&] { return holdsItsSoloCount (plugin); }))
        std::cerr << "note: the plug-in's state document did not take its solo count in "
                  << messageLoopDeadlineMs << " ms" << std::endl;
}

// Sets attributes on the root of the plug-in's own state document by handing
// it an edited copy of its chunk: whatever follows the document in the chunk
// (the wrapper's own data) is kept as it was.
bool setStateProperties (HostedPlugin& plugin, const juce::StringArray& assignments,
                         juce::String& error)
{
    if (assignments.isEmpty())
        return true;

    auto chunk = readPluginChunk (plugin, error);
    if (!chunk.has_value())
        return false;
    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk->getData(),
                                                       static_cast<int> (chunk->getSize()));
    if (xml == nullptr)
    {
        error = "the plug-in's state chunk holds no document";
        return false;
    }

    for (const auto& assignment : assignments)
    {
        if (!assignment.contains ("="))
        {
            error = "expected NAME=VALUE, got \"" + assignment + "\"";
            return false;
        }
        xml->setAttribute (assignment.upToFirstOccurrenceOf ("=", false, false),
                           assignment.fromFirstOccurrenceOf ("=", false, false));
    }

    // The document takes the 8-byte header, its text and a terminating zero.
    const auto documentBytes =
        static_cast<size_t> (juce::ByteOrder::littleEndianInt (chunk->begin() + 4)) + 9;
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    if (documentBytes < chunk->getSize())
        edited.append (chunk->begin() + documentBytes, chunk->getSize() - documentBytes);
    return writePluginChunk (plugin, edited, error);
}

// What the display shows near the editor's top-left corner, or nothing while
// its window cannot be read.
std::optional<std::uint32_t> readEditorCorner (juce::Component& editor)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr || !editor.isShowing())
        return std::nullopt;
    const auto corner = peer->getComponent().getLocalPoint (&editor, juce::Point<int> (2, 2));
    return readWindowPixel (reinterpret_cast<unsigned long> (peer->getNativeHandle()), corner.x,
                            corner.y);
}

// Runs the message loop until the display shows the editor's own painting
// near its corner, and returns the colour shown there at the end. The plug-in
// paints in its own time (the host's loop drives it, or its own thread does):
// until it has, the display shows the host window's background, or, before
// the host has painted that, whatever was on the screen, which is why a
// colour counts only once two readings in a row agree.
std::optional<std::uint32_t> waitForPaintedCorner (juce::Component& editor, int deadlineMs)
{
    std::optional<std::uint32_t> previous, current;
    runMessageLoopUntil (
        [&]
        {
            previous = std::exchange (current, readEditorCorner (editor));
            return current.has_value() && *current != hostWindowBackground.getARGB() &&
                   current == previous;
        },
        deadlineMs);
    return current;
}

//==============================================================================
int runInfo (PluginLoader& loader, const juce::File& module)
{
    juce::String error;
    auto plugin = loader.load (module, defaultSampleRate, defaultBlockSize, error);
    if (!plugin.has_value())
        return fail (error);
    printJson (describeIdentity (*plugin));
    return 0;
}

int runRender (PluginLoader& loader, const juce::File& module, const juce::StringArray& args)
{
    juce::String error;
    const auto command = parseRenderCommand (args, error);
    if (!command.has_value())
        return fail (error);
    const auto& settings = command->settings;
    auto plugin = loader.load (module, defaultSampleRate,
                               settings.announcedBlockSize.value_or (settings.blockSize), error);
    if (!plugin.has_value())
        return fail (error);
    return runRenderCommand (*plugin->instance, *command);
}

int runSaveState (PluginLoader& loader, const juce::File& module, const juce::StringArray& args)
{
    juce::String error;
    const auto options = parseCommandOptions (args, { "set", "state-property" }, error);
    if (!options.has_value())
        return fail (error);
    if (options->positional.size() != 1)
        return fail ("save-state needs one state file");

    auto plugin = loader.load (module, defaultSampleRate, defaultBlockSize, error);
    if (!plugin.has_value())
        return fail (error);
    auto& instance = *plugin->instance;

    // As in a session: the plug-in is running when its parameters are moved,
    // so that every format hands the values to the processor.
    instance.prepareToPlay (defaultSampleRate, defaultBlockSize);
    if (!applyParameterAssignments (instance, options->getAll ("set"), error))
        return fail (error);
    juce::AudioBuffer<float> silence (juce::jmax (6, instance.getTotalNumInputChannels()),
                                      defaultBlockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        silence.clear();
        instance.processBlock (silence, midi);
    }
    waitForSettledState (*plugin);

    if (!setStateProperties (*plugin, options->getAll ("state-property"), error))
        return fail (error);

    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto file =
        juce::File::getCurrentWorkingDirectory().getChildFile (options->positional[0]);
    if (!file.replaceWithData (state.getData(), state.getSize()))
        return fail ("cannot write " + file.getFullPathName());

    printJson (describeState (*plugin));
    instance.releaseResources();
    return 0;
}

int runLoadState (PluginLoader& loader, const juce::File& module, const juce::StringArray& args)
{
    if (args.size() != 1)
        return fail ("load-state needs one state file");

    juce::MemoryBlock state;
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    if (!file.loadFileAsData (state))
        return fail ("cannot read " + file.getFullPathName());

    juce::String error;
    auto plugin = loader.load (module, defaultSampleRate, defaultBlockSize, error);
    if (!plugin.has_value())
        return fail (error);

    plugin->instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    waitForSettledState (*plugin);
    printJson (describeState (*plugin));
    return 0;
}

int runRestoreChunk (PluginLoader& loader, const juce::File& module, const juce::StringArray& args)
{
    juce::String error;
    const auto options = parseCommandOptions (args, { "kind", "save", "set" }, error);
    if (!options.has_value())
        return fail (error);
    if (options->positional.size() != 1)
        return fail ("restore-chunk needs one chunk file");

    juce::MemoryBlock chunk;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto file = cwd.getChildFile (options->positional[0]);
    if (!file.loadFileAsData (chunk))
        return fail ("cannot read " + file.getFullPathName());

    auto plugin = loader.load (module, defaultSampleRate, defaultBlockSize, error);
    if (!plugin.has_value())
        return fail (error);
    const auto kind = options->last ("kind").value_or ("bank");
    if (kind != "bank" && kind != "program")
        return fail ("--kind is bank or program");
    if (!applyParameterAssignments (*plugin->instance, options->getAll ("set"), error))
        return fail (error);
    if (!writePluginChunk (*plugin, chunk, error, kind == "program"))
        return fail (error);
    waitForSettledState (*plugin);

    if (const auto savePath = options->last ("save"))
    {
        const auto saved = readPluginChunk (*plugin, error);
        if (!saved.has_value())
            return fail (error);
        const auto target = cwd.getChildFile (*savePath);
        if (!target.replaceWithData (saved->getData(), saved->getSize()))
            return fail ("cannot write " + target.getFullPathName());
    }

    printJson (describeState (*plugin));
    return 0;
}

int runEditor (PluginLoader& loader, const juce::File& module, const juce::StringArray& args)
{
    juce::String error;
    const auto options = parseCommandOptions (args, { "deadline-ms", "cycles" }, error);
    if (!options.has_value())
        return fail (error);
    if (!options->positional.isEmpty())
        return fail ("editor takes no further arguments");

    auto plugin = loader.load (module, defaultSampleRate, defaultBlockSize, error);
    if (!plugin.has_value())
        return fail (error);
    auto& instance = *plugin->instance;
    if (!instance.hasEditor())
        return fail ("the plug-in says it has no editor");
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return fail ("no display to open the editor on (run under xvfb-run)");

    juce::Array<juce::var> openings;
    for (int cycle = 0; cycle < juce::jmax (1, options->getInt ("cycles", 1)); ++cycle)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
        if (editor == nullptr)
            return fail ("the plug-in created no editor");

        juce::DocumentWindow window (plugin->description.name, hostWindowBackground, 0, true);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        const auto corner =
            waitForPaintedCorner (*editor, options->getInt ("deadline-ms", messageLoopDeadlineMs));

        auto* opening = new juce::DynamicObject();
        opening->setProperty ("width", editor->getWidth());
        opening->setProperty ("height", editor->getHeight());
        opening->setProperty ("showing", editor->isShowing());
        if (corner.has_value())
            opening->setProperty (
                "cornerColour",
                juce::String::toHexString (static_cast<int> (*corner)).toUpperCase());
        openings.add (opening);

        // Closing as a host does: the window lets go of the editor, the editor
        // is deleted while the plug-in lives on, and the host goes on to
        // handle what the closing left for later.
        window.setVisible (false);
        window.clearContentComponent();
        editor.reset();
        deliverPostedMessages();

        if (instance.getActiveEditor() != nullptr)
            return fail ("the plug-in still reports an active editor after it was deleted");
    }

    auto* report = new juce::DynamicObject();
    report->setProperty ("editor", openings);
    printJson (report);
    return 0;
}

int run (const juce::StringArray& args)
{
    if (args.size() < 2)
        return printUsage();

    const auto command = args[0];
    const auto module = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    const juce::StringArray rest (args.begin() + 2, args.size() - 2);
    PluginLoader loader;

    if (command == "info" && rest.isEmpty())
        return runInfo (loader, module);
    if (command == "render")
        return runRender (loader, module, rest);
    if (command == "save-state")
        return runSaveState (loader, module, rest);
    if (command == "load-state")
        return runLoadState (loader, module, rest);
    if (command == "restore-chunk")
        return runRestoreChunk (loader, module, rest);
    if (command == "editor")
        return runEditor (loader, module, rest);

    return printUsage();
}

// A JUCE application rather than a plain main(): like any real host, it then
// has JUCE set Xlib up for threads (the plug-ins' own message threads use the
// same display) and install X error handlers, so that a request the display
// refuses (an atom a missing window manager never made, under Xvfb) is not
// fatal.
class TestHostApplication final : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "ovelle_test_host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        setApplicationReturnValue (run (getCommandLineParameterArray()));
        quit();
    }

    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
};

} // namespace

START_JUCE_APPLICATION (TestHostApplication)

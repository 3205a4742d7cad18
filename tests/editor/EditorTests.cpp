// The editor against a real processor: layout, window scaling and the
// preferences file, the channel alert, hover help, linked faders, gain label
// input, the saved link settings, the palette at fixed places, the surround
// scope's shape, and opening and closing while audio runs.

#include "EditorTestSupport.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Preferences.h"
#include "SharedConstants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include <malloc.h>

using namespace juce;
using namespace editor_test;

namespace
{
using Editor = KestroUpmixAudioProcessorEditor;

// The returned pointer owns the editor, so the editor is closed when it goes out of scope; later
// tests rely on that, since closing writes the preferences file and leaves the processor with no
// active editor.
std::unique_ptr<Editor> openEditor (KestroUpmixAudioProcessor& processor)
{
    return std::unique_ptr<Editor> (dynamic_cast<Editor*> (processor.createEditor()));
}

// The parent folder is created first because replaceWithText writes a file but does not create
// missing folders, and the test HOME starts out empty.
void writePreferencesFile (const String& content)
{
    const auto file = getPreferencesFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText (content);
}

// Blending rounds differently from Colour::overlaidWith by a step at most.
void expectColourNear (Colour expected, Colour actual)
{
    // Only red, green and blue are compared, each within one step; alpha is ignored, and the
    // failure message prints the actual colour with its alpha.
    EXPECT_NEAR (expected.getRed(), actual.getRed(), 1) << actual.toDisplayString (true);
    EXPECT_NEAR (expected.getGreen(), actual.getGreen(), 1) << actual.toDisplayString (true);
    EXPECT_NEAR (expected.getBlue(), actual.getBlue(), 1) << actual.toDisplayString (true);
}

// Reads the parameter's atomic raw value in its own units, so a fader at -12.3 dB reads as -12.3,
// not as a normalised 0 to 1 value.
float gainParameter (KestroUpmixAudioProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

// The preferences file is deleted both before and after each test, so every test opens with no
// stored sizeRatio and leaves none behind for the next one.
struct EditorTest : public ::testing::Test
{
    void SetUp() override { getPreferencesFile().deleteFile(); }
    void TearDown() override { getPreferencesFile().deleteFile(); }

    // Each test gets a fresh processor, so link states, bypass and gains start at their defaults.
    KestroUpmixAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (EditorTest, MainEditorPlacesItsChildrenAtFixedRectangles)
{
    // The main editor is built directly at its unscaled design size of 950 by 622, so all the
    // coordinates below are in that space whatever the window size.
    MainEditor editor (processor, processor.mouseOverTree);
    EXPECT_EQ (editor.getBounds(), Rectangle<int> (0, 0, 950, 622));
    EXPECT_TRUE (editor.isOpaque());

    // The input panel sits at x 11 and the output panels at 556, 691 and 826, which are 135 apart.
    // The scope starts at 146, which is also 135 past the input panel. All four panels and the
    // scope share the top 101 and the height 483.
    const std::pair<Component*, Rectangle<int>> expected[] = {
        { &editor.inputPanel, { 11, 101, 113, 483 } },
        { &editor.surroundScope, { 146, 101, 388, 483 } },
        { &editor.frontPanel, { 556, 101, 113, 483 } },
        { &editor.centreLfePanel, { 691, 101, 113, 483 } },
        { &editor.surroundPanel, { 826, 101, 113, 483 } },
        { &editor.bypassButton, { 863, 9, 71, 30 } },
        { &editor.helpLabel, { 235, 594, 695, 22 } },
    };
    for (const auto& [child, bounds] : expected)
        EXPECT_EQ (child->getBounds(), bounds) << child->getName();

    // With the processor's default output layout no alert exists, and only the timer that watches
    // the hidden state is running.
    EXPECT_EQ (editor.getChannelAlert(), nullptr);
    EXPECT_TRUE (editor.isTimerRunning (MainEditor::alertHiddenTimer));
    EXPECT_FALSE (editor.isTimerRunning (MainEditor::alertShownTimer));
}

TEST_F (EditorTest, PanelsLayOutTheirChildrenAt113By483)
{
    MainEditor editor (processor, processor.mouseOverTree);
    auto& front = editor.frontPanel;
    auto& input = editor.inputPanel;

    // The output panel's child is always checked; the input panel's matching child is checked only
    // where one exists, and it has no mute or solo buttons.
    struct Row
    {
        const char* name;
        Component& output;
        Component* inputChild;
        Rectangle<int> bounds;
    };
    // The faders take x 1 and 92, and 92 + 19 = 111 still fits in 113. The meters sit at 25 and
    // 67, around the dB labels at 45 to 67. The faders run from 68 to 433, and the gain labels
    // start below them at 436.
    const Row rows[] = {
        { "faderA", front.faderA, &input.faderA, { 1, 68, 19, 365 } },
        { "meterA", front.meterA, &input.meterA, { 25, 68, 19, 365 } },
        { "meterB", front.meterB, &input.meterB, { 67, 68, 19, 365 } },
        { "faderB", front.faderB, &input.faderB, { 92, 68, 19, 365 } },
        { "muteA", front.muteA, nullptr, { 1, 22, 22, 22 } },
        { "soloA", front.soloA, nullptr, { 23, 22, 22, 22 } },
        { "muteB", front.muteB, nullptr, { 67, 22, 22, 22 } },
        { "soloB", front.soloB, nullptr, { 89, 22, 22, 22 } },
        { "peakA", front.peakA, &input.peakA, { 1, 45, 44, 22 } },
        { "peakB", front.peakB, &input.peakB, { 67, 45, 44, 22 } },
        { "dbLabels", front.dbLabels, &input.dbLabels, { 45, 69, 22, 366 } },
        { "gainLabelA", front.gainLabelA, &input.gainLabelA, { 1, 436, 44, 22 } },
        { "gainLabelB", front.gainLabelB, &input.gainLabelB, { 68, 436, 44, 22 } },
        { "linkButton", front.linkButton, &input.linkButton, { 34, 462, 44, 14 } },
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ (row.output.getBounds(), row.bounds) << row.name;
        if (row.inputChild != nullptr)
        {
            EXPECT_EQ (row.inputChild->getBounds(), row.bounds) << "input " << row.name;
        }
    }

    // The centre and LFE pair cannot be linked: its link button gets no size.
    EXPECT_TRUE (editor.centreLfePanel.linkButton.getBounds().isEmpty());
    // Only the link button is left without a size; the faders keep the same place as in the other
    // panels.
    EXPECT_EQ (editor.centreLfePanel.faderA.getBounds(), Rectangle<int> (1, 68, 19, 365));
}

//==============================================================================
TEST_F (EditorTest, OpensAtTheStoredScaleAndWritesBackWhatItShows)
{
    struct Case
    {
        const char* stored;
        int width, height;
    };
    // Expected sizes are rounded down: a stored 0.7 gives 664 by 435, not 665 by 435.4.
    for (const auto& [stored, width, height] :
         { Case{ "1.0", 950, 622 }, Case{ "0.5", 475, 311 }, Case{ "0.7", 664, 435 },
           Case{ "1.5", 1425, 933 } })
    {
        SCOPED_TRACE (stored);
        writePreferencesFile (String ("<PREFERENCES sizeRatio=\"") + stored + "\"/>");
        auto editor = openEditor (processor);
        EXPECT_EQ (editor->getWidth(), width);
        EXPECT_EQ (editor->getHeight(), height);

        // The ratio is recomputed from the width actually shown, so a stored 0.7 must be written
        // back as 664 / 950, about 0.699, rather than 0.7.
        const auto scale = (float)width / 950.0f;
        EXPECT_EQ ((double)processor.preferences.getProperty (Ids::sizeRatio), (double)scale);
        // Scaling is done only by a transform on the unscaled main editor, which is why the child
        // rectangles in the layout tests hold at every window size.
        EXPECT_EQ (editor->getMainEditor().getBounds(), Rectangle<int> (0, 0, 950, 622));
        EXPECT_EQ (editor->getMainEditor().getTransform(), AffineTransform::scale (scale));
    }
}

TEST_F (EditorTest, DamagedRatiosStillOpenAUsableEditor)
{
    struct Case
    {
        String preferences;
        int width;
    };
    // Missing, non-numeric, empty, nan, zero, underflowing and negative ratios all open at scale
    // 1. A ratio of 0.1 is below the smallest allowed scale and opens at 475, half the width.
    for (const auto& [preferences, width] :
         { Case{ "<PREFERENCES/>", 950 }, Case{ "<PREFERENCES sizeRatio=\"abc\"/>", 950 },
           Case{ "<PREFERENCES sizeRatio=\"\"/>", 950 },
           Case{ "<PREFERENCES sizeRatio=\"nan\"/>", 950 },
           Case{ "<PREFERENCES sizeRatio=\"0\"/>", 950 },
           // Too small for a double: the same as 0.
           Case{ "<PREFERENCES sizeRatio=\"0." + String::repeatedString ("0", 400) + "1\"/>", 950 },
           Case{ "<PREFERENCES sizeRatio=\"-2.5\"/>", 950 },
           Case{ "<PREFERENCES sizeRatio=\"0.1\"/>", 475 } })
    {
        SCOPED_TRACE (preferences);
        writePreferencesFile (preferences);
        auto editor = openEditor (processor);
        EXPECT_EQ (editor->getWidth(), width);
        // Height follows the width, for example 475 / 950 * 622 = 311.
        EXPECT_EQ (editor->getHeight(), (int)((float)width / 950.0f * 622.0f));
        EXPECT_GT ((double)processor.preferences.getProperty (Ids::sizeRatio), 0.0);
    }

    // Overflowing text such as 1e999 has no usable value, so these cases check only that the scale
    // lies within the editor's limits, that the height matches it within a pixel, and that a
    // finite ratio is stored.
    for (const auto* huge : { "1e9", "1e999", "40", "1e99999999999" })
    {
        SCOPED_TRACE (huge);
        writePreferencesFile (String ("<PREFERENCES sizeRatio=\"") + huge + "\"/>");
        auto editor = openEditor (processor);
        const auto scale = (float)editor->getWidth() / 950.0f;
        EXPECT_GE (scale, Editor::minimumScale);
        EXPECT_LE (scale, Editor::maximumScale);
        EXPECT_NEAR (editor->getHeight(), scale * 622.0f, 1.0f);
        EXPECT_TRUE (std::isfinite ((double)processor.preferences.getProperty (Ids::sizeRatio)));
    }
}

TEST_F (EditorTest, ClosingWritesThePreferencesFileThatTheNextEditorOpensWith)
{
    {
        auto editor = openEditor (processor);
        EXPECT_EQ (editor->getWidth(), 950);
        // The file is not written while the editor is open, only when it closes.
        EXPECT_FALSE (getPreferencesFile().exists());
        editor->setSize (1425, 933);
        // Resizing updates the in-memory preferences at once: 1425 / 950 = 1.5.
        EXPECT_EQ ((double)processor.preferences.getProperty (Ids::sizeRatio), 1.5);
    }
    ASSERT_TRUE (getPreferencesFile().existsAsFile());
    EXPECT_TRUE (getPreferencesFile().loadFileAsString().contains ("sizeRatio=\"1.5\""));

    // Any instance's next editor opens at the size the last one closed at.
    KestroUpmixAudioProcessor other;
    // A second processor reads the same preferences file, so the size is shared across instances
    // and not kept per processor.
    auto editor = openEditor (other);
    EXPECT_EQ (editor->getBounds(), Rectangle<int> (0, 0, 1425, 933));
    EXPECT_TRUE (editor->isResizable());
    // The minimum width of 475 and the aspect ratio fixed at 950 / 622 keep the window from
    // leaving the sizes the constrainer allows.
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 475);
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 950.0 / 622.0);
}

//==============================================================================
TEST_F (EditorTest, ChannelAlertFollowsTheOutputCountThroughItsTimers)
{
    // Stereo gives 2 outputs and 5.0 gives 5, and both show the alert; 5.1 gives 6 and does not.
    for (const auto& [layout, shown] : { std::pair{ AudioChannelSet::stereo(), true },
                                         std::pair{ AudioChannelSet::create5point0(), true },
                                         std::pair{ AudioChannelSet::create5point1(), false } })
    {
        SCOPED_TRACE (layout.getDescription());
        // false selects the output bus; the alert depends on the output channel count.
        ASSERT_TRUE (processor.setChannelLayoutOfBus (false, 0, layout));
        // A new editor is built for each layout because here the alert state is checked right
        // after construction.
        MainEditor editor (processor, processor.mouseOverTree);
        EXPECT_EQ (editor.getChannelAlert() != nullptr, shown);
        EXPECT_EQ (editor.isTimerRunning (MainEditor::alertShownTimer), shown);
        EXPECT_EQ (editor.isTimerRunning (MainEditor::alertHiddenTimer), !shown);
    }

    ASSERT_TRUE (processor.setChannelLayoutOfBus (false, 0, AudioChannelSet::stereo()));
    MainEditor editor (processor, processor.mouseOverTree);
    auto* alert = editor.getChannelAlert();
    ASSERT_NE (alert, nullptr);
    // The 300 by 150 alert is centred in 950 by 622: (950 - 300) / 2 = 325 and (622 - 150) / 2 =
    // 236.
    EXPECT_EQ (alert->getBounds(), Rectangle<int> (325, 236, 300, 150));
    EXPECT_TRUE (alert->isVisible());
    // As the last child the alert is painted above every panel.
    EXPECT_EQ (editor.getIndexOfChildComponent (alert), editor.getNumChildComponents() - 1);

    // Still too few outputs: the 100 ms check keeps the alert.
    editor.timerCallback (MainEditor::alertShownTimer);
    EXPECT_EQ (editor.getChannelAlert(), alert);

    ASSERT_TRUE (processor.setChannelLayoutOfBus (false, 0, AudioChannelSet::create5point1()));
    editor.timerCallback (MainEditor::alertHiddenTimer); // not its state's timer: nothing
    EXPECT_NE (editor.getChannelAlert(), nullptr);
    editor.timerCallback (MainEditor::alertShownTimer);
    EXPECT_EQ (editor.getChannelAlert(), nullptr);
    // Once the alert is removed, only the seven children from the layout table remain.
    EXPECT_EQ (editor.getNumChildComponents(), 7);
    EXPECT_FALSE (editor.isTimerRunning (MainEditor::alertShownTimer));
    // After hiding, the alert state is checked every 15 seconds instead of every 100 ms.
    EXPECT_EQ (editor.getTimerInterval (MainEditor::alertHiddenTimer), 15000);

    ASSERT_TRUE (processor.setChannelLayoutOfBus (false, 0, AudioChannelSet::create5point0()));
    // The hidden-state timer notices too few outputs again, rebuilds the alert at the same centred
    // place and swaps back to the 100 ms timer.
    editor.timerCallback (MainEditor::alertHiddenTimer);
    ASSERT_NE (editor.getChannelAlert(), nullptr);
    EXPECT_EQ (editor.getChannelAlert()->getBounds(), Rectangle<int> (325, 236, 300, 150));
    EXPECT_EQ (editor.getTimerInterval (MainEditor::alertShownTimer), 100);
    EXPECT_FALSE (editor.isTimerRunning (MainEditor::alertHiddenTimer));
}

//==============================================================================
namespace
{
// Help ids expected per control, in the order peakA, peakB, meterA, meterB,
// muteA, soloA, muteB, soloB, faderA, gainLabelA, faderB, gainLabelB, link;
// -1 where the control is absent or reports nothing.
using HoverRow = std::array<int, 13>;

// A peak display is reported through its value button, not the peak component itself. Mute and
// solo are passed in separately so that the input panel, which has none, can pass nullptr.
template <typename Panel>
std::array<Component*, 13> hoverControls (Panel& panel, Component* muteA, Component* soloA,
                                          Component* muteB, Component* soloB)
{
    return { &panel.peakA.getValueButton(),
             &panel.peakB.getValueButton(),
             &panel.meterA,
             &panel.meterB,
             muteA,
             soloA,
             muteB,
             soloB,
             &panel.faderA,
             &panel.gainLabelA,
             &panel.faderB,
             &panel.gainLabelB,
             &panel.linkButton };
}

// Before each control, over is set to a sentinel of 99, so a control that writes nothing leaves 99
// in place; a -1 in the row therefore expects 99. Both enter and move go to the panel, with an
// event whose component is the control, so the panel has to tell its controls apart from the event
// alone.
template <typename Panel>
void expectHoverIds (Panel& panel, const std::array<Component*, 13>& controls, const HoverRow& ids,
                     ValueTree& tree, const Label& helpLine)
{
    for (size_t i = 0; i < controls.size(); ++i)
    {
        if (controls[i] == nullptr)
            continue;

        SCOPED_TRACE (i);
        tree.setProperty (Ids::over, 99, nullptr);
        const auto event = mouseEventFrom (*controls[i]);
        panel.mouseEnter (event);
        panel.mouseMove (event);
        const auto expected = ids[i] < 0 ? 99 : ids[i];
        EXPECT_EQ ((int)tree.getProperty (Ids::over), expected);
        EXPECT_EQ (helpLine.getText(), getHelpText (expected));
    }

    // Parts of the panel that are no control write nothing; leaving writes 0.
    tree.setProperty (Ids::over, 99, nullptr);
    // The panel's own background and its dB labels must leave the sentinel untouched.
    for (Component* quiet : std::initializer_list<Component*>{ &panel, &panel.dbLabels })
    {
        const auto event = mouseEventFrom (*quiet);
        panel.mouseEnter (event);
        panel.mouseMove (event);
        EXPECT_EQ ((int)tree.getProperty (Ids::over), 99);
    }
    // Leaving writes 0, and the help line then shows nothing.
    panel.mouseExit (mouseEventFrom (panel.faderA));
    EXPECT_EQ ((int)tree.getProperty (Ids::over), 0);
    EXPECT_TRUE (helpLine.getText().isEmpty());

    // Moves are ignored until the pointer enters again.
    panel.mouseMove (mouseEventFrom (panel.faderA));
    EXPECT_EQ ((int)tree.getProperty (Ids::over), 0);
}
} // namespace

TEST_F (EditorTest, PanelsReportTheControlUnderThePointer)
{
    MainEditor editor (processor, processor.mouseOverTree);
    // A ValueTree copy is a handle to the same shared data, so the editor's writes show up here.
    auto tree = processor.mouseOverTree;
    const auto& help = editor.helpLabel;

    auto& front = editor.frontPanel;
    auto& centre = editor.centreLfePanel;
    auto& surround = editor.surroundPanel;
    auto& input = editor.inputPanel;

    // Meters report 32 in every panel. The front panel uses 6 to 14, and a fader shares its id
    // with its gain label.
    expectHoverIds (front,
                    hoverControls (front, &front.muteA, &front.soloA, &front.muteB, &front.soloB),
                    { 6, 7, 32, 32, 8, 9, 10, 11, 12, 12, 13, 13, 14 }, tree, help);
    // In the centre panel the peak ids run 16 then 15, and the link button, which has no size,
    // reports nothing.
    expectHoverIds (
        centre, hoverControls (centre, &centre.muteA, &centre.soloA, &centre.muteB, &centre.soloB),
        { 16, 15, 32, 32, 19, 20, 17, 18, 22, 22, 21, 21, -1 }, tree, help);
    expectHoverIds (surround,
                    hoverControls (surround, &surround.muteA, &surround.soloA, &surround.muteB,
                                   &surround.soloB),
                    { 23, 24, 32, 32, 25, 26, 27, 28, 29, 29, 30, 30, 31 }, tree, help);
    // The input panel has no mute or solo buttons; its ids run from 1 to 5.
    expectHoverIds (input, hoverControls (input, nullptr, nullptr, nullptr, nullptr),
                    { 1, 2, 32, 32, -1, -1, -1, -1, 3, 3, 4, 4, 5 }, tree, help);
}

TEST_F (EditorTest, ScopeReportsItselfAndTheHelpLineShowsIt)
{
    MainEditor editor (processor, processor.mouseOverTree);
    editor.surroundScope.mouseEnter (mouseEventFrom (editor.surroundScope));
    EXPECT_EQ (editor.helpLabel.getText(),
               "Surround Scope: visualize the stereo spectrum and peak level dB");
    editor.surroundScope.mouseExit (mouseEventFrom (editor.surroundScope));
    EXPECT_TRUE (editor.helpLabel.getText().isEmpty());
}

//==============================================================================
TEST_F (EditorTest, LinkedFadersFollowEachOtherOnALaterTurn)
{
    MainEditor editor (processor, processor.mouseOverTree);
    auto& front = editor.frontPanel;
    EXPECT_FALSE (front.linkButton.getToggleState());

    // triggerClick acts through a posted message, so the toggle state is read only after the queue
    // has been delivered.
    front.linkButton.triggerClick();
    deliverPostedMessages();
    ASSERT_TRUE (front.linkButton.getToggleState());

    // The partner takes the value at once, but its notification, which
    // reaches its parameter and its label, comes on a later turn.
    front.faderA.setValue (-12.3, sendNotificationSync);
    // Straight after the move, the right parameter and its label still hold their old value of 0.
    EXPECT_FLOAT_EQ (gainParameter (processor, "Rf Gain"), 0.0f);
    EXPECT_EQ (front.gainLabelB.getText(), "0.0");
    deliverPostedMessages();
    EXPECT_NEAR (front.faderB.getValue(), -12.3, 1e-6);
    EXPECT_EQ (front.gainLabelA.getText(), "-12.3");
    EXPECT_EQ (front.gainLabelB.getText(), "-12.3");
    EXPECT_NEAR (gainParameter (processor, "Lf Gain"), -12.3f, 1e-4f);
    EXPECT_NEAR (gainParameter (processor, "Rf Gain"), -12.3f, 1e-4f);

    // Host automation of one parameter moves the other as well.
    auto* rightGain = processor.apvts.getParameter ("Rf Gain");
    // setValueNotifyingHost takes a normalised value, so 6 dB is converted to the 0 to 1 range
    // first.
    rightGain->setValueNotifyingHost (rightGain->convertTo0to1 (6.0f));
    deliverPostedMessages();
    EXPECT_NEAR (gainParameter (processor, "Lf Gain"), 6.0f, 1e-4f);

    // Unlinked, the faders move alone.
    front.linkButton.triggerClick();
    deliverPostedMessages();
    front.faderB.setValue (-3.0, sendNotificationSync);
    deliverPostedMessages();
    EXPECT_NEAR (front.faderA.getValue(), 6.0, 1e-6);
}

TEST_F (EditorTest, CentreAndLfeNeverLink)
{
    MainEditor editor (processor, processor.mouseOverTree);
    auto& centre = editor.centreLfePanel;
    EXPECT_FALSE (centre.linkButton.getToggleState());
    EXPECT_TRUE (centre.linkButton.getBounds().isEmpty());

    // Moving C must leave the LFE fader and its parameter at 0.
    centre.faderA.setValue (-20.0, sendNotificationSync);
    deliverPostedMessages();
    EXPECT_DOUBLE_EQ (centre.faderB.getValue(), 0.0);
    EXPECT_NEAR (gainParameter (processor, "C Gain"), -20.0f, 1e-4f);
    EXPECT_FLOAT_EQ (gainParameter (processor, "LFE Gain"), 0.0f);
}

TEST_F (EditorTest, GainLabelInputIsReadClampedAndSnapped)
{
    MainEditor editor (processor, processor.mouseOverTree);
    auto& panel = editor.surroundPanel;

    struct Case
    {
        const char* typed;
        double value;
        const char* shown;
    };
    // The cases expect the range to be clamped to -60 to 12 and values to snap to 0.1, for example
    // -12.34 becomes -12.3. Text after the number, as in "3.06 dB", gives 3.1, and text with no
    // number gives 0.
    for (const auto& [typed, value, shown] :
         { Case{ "abc", 0.0, "0.0" }, Case{ "100", 12.0, "12.0" }, Case{ "-75", -60.0, "-60.0" },
           Case{ "-12.34", -12.3, "-12.3" }, Case{ "3.06 dB", 3.1, "3.1" } })
    {
        SCOPED_TRACE (typed);
        // The fader is reset to 5 first, so a result of 0 for "abc" shows that the typed text was
        // used and not simply left unchanged.
        panel.faderA.setValue (5.0, sendNotificationSync);
        deliverPostedMessages();
        panel.gainLabelA.setText (typed, sendNotificationSync);
        deliverPostedMessages();
        EXPECT_NEAR (panel.faderA.getValue(), value, 1e-4);
        EXPECT_NEAR (gainParameter (processor, "Ls Gain"), (float)value, 1e-4f);
        EXPECT_EQ (panel.gainLabelA.getText(), shown);
    }
}

TEST_F (EditorTest, LinkSettingsTravelWithTheSavedState)
{
    MemoryBlock state;
    {
        MainEditor editor (processor, processor.mouseOverTree);
        editor.frontPanel.linkButton.triggerClick();
        editor.inputPanel.linkButton.triggerClick();
        deliverPostedMessages();
        // The link states are stored as properties on the parameter state. A pair never clicked
        // has no property at all, not a false one.
        EXPECT_TRUE ((bool)processor.apvts.state.getProperty ("linkStateLR"));
        EXPECT_TRUE ((bool)processor.apvts.state.getProperty ("linkStateIn"));
        EXPECT_FALSE (processor.apvts.state.hasProperty ("linkStateLsRs"));
        processor.getStateInformation (state);
    }

    KestroUpmixAudioProcessor restored;
    // A fresh processor restored from the saved bytes must give a new editor the same toggles.
    restored.setStateInformation (state.getData(), (int)state.getSize());
    MainEditor editor (restored, restored.mouseOverTree);
    EXPECT_TRUE (editor.frontPanel.linkButton.getToggleState());
    EXPECT_TRUE (editor.inputPanel.linkButton.getToggleState());
    EXPECT_FALSE (editor.surroundPanel.linkButton.getToggleState());
}

//==============================================================================
TEST_F (EditorTest, PaintsThePaletteAtItsFixedPlaces)
{
    MainEditor editor (processor, processor.mouseOverTree);
    const auto background = Colour (Palette::background);
    const auto panel = Colour (Palette::panel);

    auto image = paintToImage (editor);
    // Row 46 is still above the panels, which start at 101, and row 610 is below them, so both
    // show plain background.
    EXPECT_EQ (image.getPixelAt (100, 610), background);
    EXPECT_EQ (image.getPixelAt (300, 46), background);
    // Each panel's surrounding box begins 5 pixels left of the panel, at 6, 141 and 551; x 2 lies
    // outside the input box.
    EXPECT_EQ (image.getPixelAt (6, 300), panel);   // input box, beside its panel
    EXPECT_EQ (image.getPixelAt (141, 300), panel); // scope box
    EXPECT_EQ (image.getPixelAt (551, 300), panel); // output box
    EXPECT_EQ (image.getPixelAt (2, 300), background);

    editor.bypassButton.triggerClick();
    deliverPostedMessages();
    ASSERT_TRUE (editor.bypassButton.getToggleState());
    EXPECT_FLOAT_EQ (gainParameter (processor, "Bypass"), 1.0f);
    image = paintToImage (editor);
    const auto overlay = Colour (Palette::bypassOverlay);
    // The overlay starts at row 49: row 48 keeps the plain background.
    EXPECT_EQ (image.getPixelAt (300, 48), background);
    expectColourNear (background.overlaidWith (overlay), image.getPixelAt (300, 49));
    expectColourNear (background.overlaidWith (overlay), image.getPixelAt (100, 610));
    expectColourNear (panel.overlaidWith (overlay), image.getPixelAt (6, 300));
    // The point (866, 12) lies inside the bypass button at (863, 9, 71, 30), which shows the
    // accent while bypassed.
    expectColourNear (background.overlaidWith (Colour (Palette::accent)),
                      image.getPixelAt (866, 12));

    editor.bypassButton.triggerClick();
    deliverPostedMessages();
    image = paintToImage (editor);
    // Turning bypass off removes the overlay again.
    EXPECT_EQ (image.getPixelAt (300, 49), background);
}

//==============================================================================
TEST (KestroSurroundScope, SpeakerDirectionsLieOnTheOuterCircle)
{
    // At 388 x 483: centre (194, 241.5), outer circle radius 155.2.
    struct Case
    {
        float angle, x, y;
    };
    // Angles run clockwise from straight up. At 0 degrees, y = 241.5 - 155.2 = 86.3. At 30
    // degrees, x = 194 + 155.2 × sin 30 = 271.6 and y = 241.5 - 155.2 × cos 30 = 107.09. At 110
    // degrees, the negative cosine puts y below the centre, at 294.58.
    for (const auto& [angle, x, y] :
         { Case{ 0.0f, 194.0f, 86.3f }, Case{ 30.0f, 271.6f, 107.09f },
           Case{ 110.0f, 339.84f, 294.58f }, Case{ 250.0f, 48.16f, 294.58f },
           Case{ 330.0f, 116.4f, 107.09f } })
    {
        const auto end = KestroSurroundScope::pointAtAngle (155.2f, angle, 194.0f, 241.5f).getEnd();
        EXPECT_NEAR (end.x, x, 0.01f) << angle;
        EXPECT_NEAR (end.y, y, 0.01f) << angle;
    }
}

TEST (KestroSurroundScope, ShapeGrowsFromTheCentreWithTheLevels)
{
    const Rectangle<float> bounds (0.0f, 0.0f, 388.0f, 483.0f);
    const Point<float> centre (194.0f, 241.5f);
    const auto radius = 155.2f;
    const auto at = [&] (float r, float angle)
    { return KestroSurroundScope::pointAtAngle (r, angle, centre.x, centre.y).getEnd(); };

    // The floor and the getters' special values collapse to the centre.
    const auto silent =
        KestroSurroundScope::createLevelShape ({ -36.0f, -61.0f, -100.0f, -40.0f, -36.0f }, bounds);
    EXPECT_LT (silent.getBounds().getWidth(), 1e-3f);
    EXPECT_LT (silent.getBounds().getHeight(), 1e-3f);
    EXPECT_NEAR (silent.getBounds().getCentreX(), centre.x, 1e-3f);
    EXPECT_NEAR (silent.getBounds().getCentreY(), centre.y, 1e-3f);

    // All five at 0 dB reach the outer circle in every speaker direction.
    const auto full =
        KestroSurroundScope::createLevelShape ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, bounds);
    for (const auto angle : { 0.0f, 30.0f, 110.0f, 250.0f, 330.0f })
    {
        EXPECT_TRUE (full.contains (at (0.95f * radius, angle))) << angle;
        EXPECT_FALSE (full.contains (at (1.05f * radius, angle))) << angle;
    }

    // Centre alone at -18 dB: halfway out straight up, nothing towards the surrounds.
    const auto centreOnly =
        KestroSurroundScope::createLevelShape ({ -36.0f, -36.0f, -18.0f, -36.0f, -36.0f }, bounds);
    // The radius grows linearly from -36 dB to 0 dB: (-18 + 36) / 36 = 0.5 of the radius, which
    // falls between 0.45 and 0.55.
    EXPECT_TRUE (centreOnly.contains (at (0.45f * radius, 0.0f)));
    EXPECT_FALSE (centreOnly.contains (at (0.55f * radius, 0.0f)));
    EXPECT_FALSE (centreOnly.contains (at (0.2f * radius, 110.0f)));

    // +6 dB lies beyond the circle, at 7/6 of its radius.
    const auto loud =
        KestroSurroundScope::createLevelShape ({ -36.0f, -36.0f, 6.0f, -36.0f, -36.0f }, bounds);
    // +6 dB gives (6 + 36) / 36 = 7/6, so the shape's top lies at 241.5 - 181.07, about 60.43.
    EXPECT_NEAR (loud.getBounds().getY(), centre.y - 7.0f / 6.0f * radius, 0.01f);
}

TEST_F (EditorTest, ScopeStoresLevelsOnlyWhenTheyChange)
{
    KestroSurroundScope scope (processor, processor.mouseOverTree);
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_FLOAT_EQ (scope.getStoredLevel (slot), 0.0f);

    // Without prepareToPlay every getter answers notPreparedLevel, and that differs from the
    // starting 0, so all five slots change.
    scope.timerCallback(); // not prepared: every getter answers -61
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_FLOAT_EQ (scope.getStoredLevel (slot), KestroUpmixAudioProcessor::notPreparedLevel);
    EXPECT_EQ (scope.getTimerInterval(), 20);
}

//==============================================================================
namespace
{
size_t heapInUse()
{
    // Reads bytes allocated and still in use from glibc's malloc statistics; this works only with
    // glibc.
    return mallinfo2().uordblks;
}

// Feeds the processor a sine on both inputs on its own thread until stopped.
class AudioThread
{
public:
    // The thread is declared last among the members, so stop and blocks are already initialised
    // when run starts.
    explicit AudioThread (KestroUpmixAudioProcessor& processorToUse)
        : processor (processorToUse)
        , thread ([this] { run(); })
    {
    }

    // Setting stop and then joining ends the loop within one block. The object is declared after
    // the fixture's processor, so it joins before that processor is destroyed.
    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    int blocksProcessed() const { return blocks.load(); }

private:
    void run()
    {
        // The six channels match the 256-sample blocks prepared in the test. Channels 0 and 1
        // carry sines at 0.5 and 0.25, about -6 and -12 dBFS, which are well above the meter's -60
        // threshold.
        AudioBuffer<float> buffer (6, 256);
        MidiBuffer midi;
        double phase = 0.0;
        while (!stop)
        {
            // Clearing each block resets the other four channels, so the outputs from one block
            // never feed into the next.
            buffer.clear();
            for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.05)
            {
                buffer.setSample (0, i, 0.5f * (float)std::sin (phase));
                buffer.setSample (1, i, 0.25f * (float)std::sin (1.3 * phase));
            }
            processor.processBlock (buffer, midi);
            ++blocks;
            // Paced like a device's callbacks, which leave the processor to
            // the editor in between: this waits for no condition.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    KestroUpmixAudioProcessor& processor;
    std::atomic<bool> stop{ false };
    std::atomic<int> blocks{ 0 };
    std::thread thread;
};
} // namespace

TEST_F (EditorTest, OpensAndClosesRepeatedlyWhileAudioRunsWithoutLeaking)
{
    // The processor is prepared before the thread starts, so no block is processed unprepared.
    processor.prepareToPlay (48000.0, 256);
    AudioThread audio (processor);

    const auto cycle = [&]
    {
        const auto blocksBefore = audio.blocksProcessed();
        auto editor = openEditor (processor);
        // Open while audio runs: blocks come in, and the editor's timers
        // read their levels.
        const auto& meter = editor->getMainEditor().inputPanel.meterA;
        // A failed ASSERT inside the lambda returns only from the lambda; ASSERT_NO_FATAL_FAILURE
        // around each call then stops the test.
        ASSERT_TRUE (runMessageLoopUntil (
            [&]
            { return audio.blocksProcessed() > blocksBefore && meter.getPeakLevel() > -60.0f; }))
            << "no block came in, or the meter did not show it";
        paintToImage (*editor);
        editor->setSize (1425, 933);
        paintToImage (*editor);
    };

    // Three warm-up cycles run before the heap is measured, so caches filled on first use are not
    // counted as growth.
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE (cycle()); // caches of fonts and images fill here
    // Posted messages are delivered first so that pending work from the last editor has finished
    // before the measurement.
    deliverPostedMessages();
    const auto before = heapInUse();

    constexpr int cycles = 40;
    for (int i = 0; i < cycles; ++i)
        ASSERT_NO_FATAL_FAILURE (cycle());
    deliverPostedMessages();
    const auto after = heapInUse();

    // One editor left behind per cycle would add several megabytes.
    EXPECT_LT ((double)after - (double)before, 512.0 * 1024.0);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    // Each cycle waits for at least one new block, so 43 cycles give at least 43 blocks.
    EXPECT_GT (audio.blocksProcessed(), cycles);
}

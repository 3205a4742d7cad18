#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "Preferences.h"
#include "SharedConstants.h"
#include "UntrustedXml.h"

using namespace juce;

KestroUpmixAudioProcessorEditor::KestroUpmixAudioProcessorEditor (KestroUpmixAudioProcessor& p,
                                                                  ValueTree prefs,
                                                                  ValueTree overTree)
    : AudioProcessorEditor (p)
    , processor (p)
    , preferences (prefs)
    , mouseOverTree (overTree)
{
    mainEditor = std::make_unique<MainEditor> (processor, mouseOverTree);
    addAndMakeVisible (*mainEditor);

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio ((double)MainEditor::designWidth /
                                           (double)MainEditor::designHeight);
    getConstrainer()->setMinimumWidth (minimumWidth);

    const auto scale = getInitialScale (preferences.getProperty (Ids::sizeRatio));
    setSize ((int)(scale * (double)MainEditor::designWidth),
             (int)(scale * (double)MainEditor::designHeight));
}

KestroUpmixAudioProcessorEditor::~KestroUpmixAudioProcessorEditor()
{
    saveValueTreeToFile (preferences, getPreferencesFile());
    mainEditor.reset();
}

namespace
{
// The stored text of a number as the preferences file gives it, or of a
// number set in memory; anything else is no ratio at all.
bool holdsNumber (const var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
        return true;

    const auto text = value.toString().trim();
    return value.isString() && text.isNotEmpty() && text.containsOnly ("0123456789.+-eE") &&
           text.containsAnyOf ("0123456789");
}

// The largest scale at which the editor fits the main display, or the
// hard limit when no display is known.
float getLargestFittingScale()
{
    if (const auto* display = Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto area = display->userArea;
        return jmin ((float)area.getWidth() / (float)MainEditor::designWidth,
                     (float)area.getHeight() / (float)MainEditor::designHeight);
    }

    return KestroUpmixAudioProcessorEditor::maximumScale;
}
} // namespace

float KestroUpmixAudioProcessorEditor::getInitialScale (const var& storedRatio)
{
    // A damaged preferences file must still open a usable editor.
    const auto ratio = holdsNumber (storedRatio) ? numberFromProperty (storedRatio) : 0.0;
    const auto scale = (float)juce::jlimit (-1.0e6, 1.0e6, ratio);

    if (std::isnan (scale) || scale <= 0.0f)
        return 1.0f;

    if (scale > maximumScale)
        return jlimit (minimumScale, maximumScale, getLargestFittingScale());

    return jmax (scale, minimumScale);
}

void KestroUpmixAudioProcessorEditor::resized()
{
    const auto scale = (float)getWidth() / (float)mainEditor->getWidth();
    mainEditor->setTransform (AffineTransform::scale (scale));
    mainEditor->setBounds (0, 0, mainEditor->getWidth(), mainEditor->getHeight());

    if (preferences.isValid())
        preferences.setProperty (Ids::sizeRatio, (double)scale, nullptr);
}

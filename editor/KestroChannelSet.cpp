/*
 * Builds the editor's channel panels: output pairs with mute and solo buttons, and the input pair
 * without them. Both kinds share one layout computed from the panel size; paint uses it for the
 * column titles and resized uses it for the child bounds. Templates reach the same-named members
 * of either kind to share fader mirroring, listener setup and hover lookup. Parameter attachments
 * keep faders, mutes and solos in step with the processor's value tree, and link toggles are
 * stored through the processor. Mouse moves over any nested child are matched to a control and
 * written as a help id into the mouse-over tree.
 */
#include "KestroChannelSet.h"

#include "PluginProcessor.h"
#include "SharedConstants.h"

using namespace juce;

namespace
{
const Identifier linkStateIn ("linkStateIn");
const Identifier linkStateLR ("linkStateLR");
const Identifier linkStateLsRs ("linkStateLsRs");

// Field order follows PanelHoverIds: peakA, peakB, muteA, soloA, muteB, soloB, gainA, gainB, link.
constexpr PanelHoverIds frontHoverIds{ 6, 7, 8, 9, 10, 11, 12, 13, 14 };
// The centre column comes first, but the LFE ids precede the centre ids.
constexpr PanelHoverIds centreLfeHoverIds{ 16, 15, 19, 20, 17, 18, 22, 21, 0 };
constexpr PanelHoverIds surroundHoverIds{ 23, 24, 25, 26, 27, 28, 29, 30, 31 };
// The input panel has no mute or solo buttons, so those four slots are 0.
constexpr PanelHoverIds inputHoverIds{ 1, 2, 0, 0, 0, 0, 3, 4, 5 };
// Every meter of every panel reports this one help id.
constexpr int meterHoverId = 32;

// Child rectangles of a panel of the given size; both panel kinds share them.
struct PanelLayout
{
    Rectangle<int> faderA, meterA, faderB, meterB, muteA, soloA, muteB, soloB, dbLabels, gainLabelA,
        gainLabelB, peakA, peakB, linkButton;
    float scaleHeight; // the height below the title band, which sizes the titles
};

PanelLayout computePanelLayout (int width, int height)
{
    // A margin of 1% of the width is kept on every side. For a 400 × 300 panel: m = 4, Wr = 392,
    // Hr = 292, title band top = 14.6, D = 277.4 and row = 41.6. Each column is cw = 156.8 wide,
    // column B starts at Bx = 239.2, and the gap between the columns is mid = 78.4.
    const auto m = (int)(width * 0.01);
    const auto mf = (float)m;
    const auto Wr = (float)jmax (width - 2 * m, 0);
    const auto Hr = (float)jmax (height - 2 * m, 0);

    const auto top = Hr * 0.05f;
    const auto D = Hr - top;
    const auto row = D * 0.15f;
    // Faders start below the toggle and peak rows, but never lower than 22 px above the bottom of
    // D, which leaves room for the gain labels.
    const auto faderY = jmin (row, D - 22.0f);
    const auto faderH = D * 0.8f;

    const auto cw = Wr * 0.4f;
    // This reduces to Wr - cw + mf, so column B ends at the right margin: 239.2 + 156.8 = 396 in
    // the 400 px example.
    const auto Bx = ((Wr - cw) + (mf + cw)) - cw;
    const auto mid = (Wr - cw) - cw;
    const auto lh = jmin (D, 22.0f);

    // A fader and a meter each take 45% of a column's width. Column A puts its fader left of its
    // meter and column B mirrors this, so both meters face the scale in the middle.
    const auto column = [&] (float x)
    { return Rectangle<int> ((int)x, (int)faderY, (int)(cw * 0.45f), (int)faderH); };
    // Toggles occupy the second third of the row above the faders and peak readouts the last
    // third; toggles are half a column wide, peak readouts a full column.
    const auto toggle = [&] (float x)
    { return Rectangle<int> ((int)x, (int)(row * 0.333f), (int)(cw * 0.5f), (int)(row * 0.333f)); };
    const auto gainLabel = [&] (float x)
    {
        return Rectangle<int> (roundToInt (x), roundToInt ((D + mf) - lh), roundToInt (cw),
                               roundToInt (lh));
    };
    const auto peak = [&] (float x)
    { return Rectangle<int> ((int)x, (int)(row * 0.666f), (int)cw, (int)(row * 0.333f)); };

    PanelLayout layout;
    layout.faderA = column (mf);
    layout.meterA = column (cw * 0.05f + (mf + cw * 0.5f));
    layout.faderB = column ((Bx + cw * 0.5f) + cw * 0.05f);
    layout.meterB = column (Bx);
    layout.muteA = toggle (mf);
    layout.soloA = toggle (mf + cw * 0.5f);
    layout.muteB = toggle (Bx);
    layout.soloB = toggle (Bx + cw * 0.5f);
    // The dB scale fills the gap between the columns, from the fader top down to 22 px above the
    // bottom of D.
    layout.dbLabels = { roundToInt (mf + cw), roundToInt (faderY), roundToInt (mid),
                        roundToInt ((D - 22.0f) - faderY) };
    layout.gainLabelA = gainLabel (mf);
    layout.gainLabelB = gainLabel (Bx);
    layout.peakA = peak (mf);
    layout.peakB = peak (Bx);
    // The link button is centred on the panel (121.6 + 156.8 / 2 = 200 in the example) in the band
    // below the gain labels. Its height is top - 10, which becomes 0 when that band is under 10
    // px.
    layout.linkButton = { (int)((mid * 0.5f + (mf + cw)) - cw * 0.5f),
                          (int)(((Hr + mf) - top) + 5.0f), (int)cw, (int)jmax (top - 10.0f, 0.0f) };
    layout.scaleHeight = D;
    return layout;
}

// Draws the two column titles; the second box takes the first box's width
// when sameWidth is set.
void paintColumnTitles (Graphics& g, int width, float scaleHeight, const String& titleA,
                        const String& titleB, bool sameWidth)
{
    // Titles are 3.5% of the scale height, about 9.7 points in the example. They are drawn at the
    // top edge, centred on 20% and 80% of the width.
    const auto pointHeight = scaleHeight * 0.035f;
    const auto font = withRobotoPointHeight (getRobotoFont(), pointHeight);
    g.setColour (Colour (Palette::lightGrey));
    g.setFont (font);

    const auto measure = [&] (const String& text)
    { return (int)std::ceil (font.getStringWidthFloat (text)); };
    const auto widthA = measure (titleA);
    const auto widthB = sameWidth ? widthA : measure (titleB);

    const auto drawTitle = [&] (const String& text, int textWidth, double centre)
    {
        const auto x = (int)(width * centre - textWidth * 0.5);
        g.drawFittedText (text, x, 0, textWidth, (int)pointHeight, Justification::centred, 1, 0.0f);
    };
    drawTitle (titleA, widthA, 0.2);
    drawTitle (titleB, widthB, 0.8);
}

String channelTitle (int channel)
{
    // A channel number outside channelNames gives an empty title instead of an out-of-range read.
    return isPositiveAndBelow (channel, channelNames.size()) ? channelNames[channel] : String();
}

// The change callback holds references to both the label and the fader, so both must outlive it;
// in each panel they are sibling members.
void setUpGainLabel (GainLabel& label, Slider& fader)
{
    label.setText (String (fader.getValue(), 1), dontSendNotification);
    label.setJustificationType (Justification::centred);
    label.setColour (Label::backgroundColourId, Colour (Palette::dark));
    label.setColour (Label::textColourId, Colour (Palette::lightGrey));
    label.setColour (Label::outlineColourId, Colour (Palette::dark));
    // A single click starts editing, and losing focus keeps the typed text.
    label.setEditable (true, false, false);
    // Text that is no number reads as 0.0; the fader clamps and snaps the rest.
    label.onTextChange = [&label, &fader] { fader.setValue (label.getText().getDoubleValue()); };
}

// A fader moved: its partner follows on a later message-loop turn when the
// link is on, and its label shows the new value.
void mirrorFader (Slider& moved, Slider& partner, Label& label, const Button& link)
{
    // The async notification makes the partner's own sliderValueChanged run later and set this
    // fader to the value it already has. Slider::setValue sends nothing for an unchanged value, so
    // the exchange stops there, and the partner's label is updated on that turn.
    if (link.getToggleState())
        partner.setValue (moved.getValue(), sendNotificationAsync);

    label.setText (String (moved.getValue(), 1), dontSendNotification);
}

void setHoverId (ValueTree& mouseOverTree, int helpId)
{
    // No undo manager is given, so hover changes never enter an undo history.
    mouseOverTree.setProperty (Ids::over, helpId, nullptr);
}

// The pointer left the panel or one of its children: no control is under it.
void leavePanel (ValueTree& mouseOverTree, std::atomic<bool>& mouseInside)
{
    setHoverId (mouseOverTree, 0);
    mouseInside.exchange (false);
}

// Places the children that both panel kinds have.
template <typename Panel>
void placeColumns (Panel& panel, const PanelLayout& layout)
{
    panel.faderA.setBounds (layout.faderA);
    panel.meterA.setBounds (layout.meterA);
    panel.faderB.setBounds (layout.faderB);
    panel.meterB.setBounds (layout.meterB);
    panel.dbLabels.setBounds (layout.dbLabels);
    panel.gainLabelA.setBounds (layout.gainLabelA);
    panel.gainLabelB.setBounds (layout.gainLabelB);
    panel.peakA.setBounds (layout.peakA);
    panel.peakB.setBounds (layout.peakB);
}

// Any slider other than faderA is treated as faderB; only the two faders are registered with this
// listener.
template <typename Panel>
void faderMoved (Panel& panel, const Slider* slider)
{
    if (slider == &panel.faderA)
        mirrorFader (panel.faderA, panel.faderB, panel.gainLabelA, panel.linkButton);
    else
        mirrorFader (panel.faderB, panel.faderA, panel.gainLabelB, panel.linkButton);
}

// Both panel kinds listen to their faders and their link button alone.
template <typename Panel>
void listenToControls (Panel& panel)
{
    panel.faderA.addListener (&panel);
    panel.faderB.addListener (&panel);
    panel.linkButton.addListener (&panel);
}

template <typename Panel>
void stopListeningToControls (Panel& panel)
{
    // Called from the destructors so that the controls, which are destroyed after the destructor
    // body, no longer call back into the panel.
    panel.faderA.removeListener (&panel);
    panel.faderB.removeListener (&panel);
    panel.linkButton.removeListener (&panel);
}

// Whether the event came from this control (or, with includeChildren, from
// one of its descendants): the component that receives a mouse event is the
// one under the pointer.
bool isUnderPointer (const MouseEvent& event, const Component& control, bool includeChildren)
{
    const auto* source = event.originalComponent;
    return source == &control || (includeChildren && control.isParentOf (source));
}

// Toggle pointers are null for panels without mute and solo buttons; findHoverId skips null
// entries.
struct HoverTargets
{
    const Component& peakA;
    const Component& peakB;
    const Component& meterA;
    const Component& meterB;
    const Component* muteA;
    const Component* soloA;
    const Component* muteB;
    const Component* soloB;
    const Component& faderA;
    const Component& gainLabelA;
    const Component& faderB;
    const Component& gainLabelB;
    const Component& link;
};

// The help id of the first listed control under the pointer, or 0 for none.
int findHoverId (const MouseEvent& event, const HoverTargets& t, const PanelHoverIds& ids)
{
    const auto over = [&event] (const Component* c)
    { return c != nullptr && isUnderPointer (event, *c, false); };

    // Checks run in a fixed order and the first match wins. Only the peak readouts also match
    // events that come from their own children.
    if (isUnderPointer (event, t.peakA, true))
        return ids.peakA;
    if (isUnderPointer (event, t.peakB, true))
        return ids.peakB;
    if (over (&t.meterA) || over (&t.meterB))
        return meterHoverId;

    const std::pair<const Component*, int> toggles[] = { { t.muteA, ids.muteA },
                                                         { t.soloA, ids.soloA },
                                                         { t.muteB, ids.muteB },
                                                         { t.soloB, ids.soloB } };
    for (const auto& [component, id] : toggles)
        if (over (component))
            return id;

    if (over (&t.faderA) || over (&t.gainLabelA))
        return ids.gainA;
    if (over (&t.faderB) || over (&t.gainLabelB))
        return ids.gainB;
    // A link id of 0 leaves the link button unreported, as in the centre and LFE panel.
    if (ids.link != 0 && over (&t.link))
        return ids.link;

    return 0;
}
} // namespace

//==============================================================================
KestroChannelSet::KestroChannelSet (KestroUpmixAudioProcessor& p, ValueTree tree, int a, int b,
                                    bool withoutLink, const String& gainIdA, const String& gainIdB,
                                    const String& muteIdA, const String& muteIdB,
                                    const String& soloIdA, const String& soloIdB)
    : processor (p)
    , mouseOverTree (tree)
    , channelA (a)
    , channelB (b)
    , noLink (withoutLink)
    , faderAttachmentA (p.apvts, gainIdA, faderA)
    , faderAttachmentB (p.apvts, gainIdB, faderB)
    , muteAttachmentA (p.apvts, muteIdA, muteA)
    , muteAttachmentB (p.apvts, muteIdB, muteB)
    , soloAttachmentA (p.apvts, soloIdA, soloA)
    , soloAttachmentB (p.apvts, soloIdB, soloB)
    , meterA ([this] { return processor.getOutputRmsLevel (channelA); },
              [this] { return processor.getOutputPeakLevel (channelA); })
    , meterB ([this] { return processor.getOutputRmsLevel (channelB); },
              [this] { return processor.getOutputPeakLevel (channelB); })
    , peakA ([this] { return processor.getOutputPeakLevel (channelA); })
    , peakB ([this] { return processor.getOutputPeakLevel (channelB); })
    , dbLabels (0.04f)
{
    // Registering for all nested children makes mouse moves over any child reach mouseMove, where
    // event.originalComponent tells which child is under the pointer.
    addMouseListener (this, true);

    // Children are added in this order, so later ones draw above earlier ones wherever they
    // overlap.
    for (auto* child : std::initializer_list<Component*>{
             &faderA, &faderB, &gainLabelA, &gainLabelB, &muteA, &muteB, &soloA, &soloB, &meterA,
             &meterB, &peakA, &peakB, &linkButton, &dbLabels })
        addAndMakeVisible (child);

    listenToControls (*this);

    // The panel's look-and-feel styles only the labels, toggles and link button; faders, meters,
    // peak readouts and scale labels keep their own.
    for (auto* child : std::initializer_list<Component*>{ &gainLabelA, &gainLabelB, &muteA, &soloA,
                                                          &muteB, &soloB, &linkButton })
        child->setLookAndFeel (&lookAndFeel);

    setUpGainLabel (gainLabelA, faderA);
    setUpGainLabel (gainLabelB, faderB);

    const auto linkProperty = getLinkProperty();
    // Only the front and surround panels have a stored link state. The toggle is restored without
    // notification, so no listener writes it straight back.
    if (linkProperty.isValid())
        linkButton.setToggleState (processor.getLinkState (linkProperty), dontSendNotification);
}

KestroChannelSet::~KestroChannelSet()
{
    stopListeningToControls (*this);

    // lookAndFeel is the last member, so it is destroyed before the children declared above it;
    // clearing the pointers here keeps the children from pointing at a destroyed look-and-feel.
    for (auto* child : std::initializer_list<Component*>{ &gainLabelA, &gainLabelB, &muteA, &soloA,
                                                          &muteB, &soloB, &linkButton })
        child->setLookAndFeel (nullptr);
}

Identifier KestroChannelSet::getLinkProperty() const
{
    // Channel 0 starts the front pair and channel 4 the surround pair. Any other first channel,
    // such as 2 for centre and LFE, has no link property and gets an invalid Identifier.
    if (channelA == 0)
        return linkStateLR;

    if (channelA == 4)
        return linkStateLsRs;

    return {};
}

void KestroChannelSet::mouseEnter (const MouseEvent&)
{
    mouseInside.exchange (true);
}

void KestroChannelSet::mouseExit (const MouseEvent&)
{
    // Exits from nested children arrive here as well, so the help id drops to 0 on each such exit
    // until a move over a listed control sets it again.
    leavePanel (mouseOverTree, mouseInside);
}

void KestroChannelSet::mouseMove (const MouseEvent& event)
{
    if (!mouseInside.load())
        return;

    // The first channel selects the panel's id set; a panel whose first channel is not 0, 2 or 4
    // reports no hover.
    switch (channelA)
    {
        case 0:
            updateHoverFront (event);
            break;
        case 2:
            updateHoverCentreLfe (event);
            break;
        case 4:
            updateHoverSurround (event);
            break;
        default:
            break;
    }
}

void KestroChannelSet::updateHoverFront (const MouseEvent& event)
{
    updateHover (event, frontHoverIds);
}

void KestroChannelSet::updateHoverCentreLfe (const MouseEvent& event)
{
    updateHover (event, centreLfeHoverIds);
}

void KestroChannelSet::updateHoverSurround (const MouseEvent& event)
{
    updateHover (event, surroundHoverIds);
}

void KestroChannelSet::updateHover (const MouseEvent& event, const PanelHoverIds& ids)
{
    const HoverTargets targets{ peakA,  peakB,  meterA,     meterB, &muteA,     &soloA,    &muteB,
                                &soloB, faderA, gainLabelA, faderB, gainLabelB, linkButton };

    // An id of 0 is not written, so over empty space inside the panel the last reported control
    // stays in the tree.
    if (const auto id = findHoverId (event, targets, ids); id != 0)
        setHoverId (mouseOverTree, id);
}

void KestroChannelSet::paint (Graphics& g)
{
    const auto layout = computePanelLayout (getWidth(), getHeight());
    paintColumnTitles (g, getWidth(), layout.scaleHeight, channelTitle (channelA),
                       channelTitle (channelB), false);
}

void KestroChannelSet::resized()
{
    const auto layout = computePanelLayout (getWidth(), getHeight());
    placeColumns (*this, layout);
    muteA.setBounds (layout.muteA);
    soloA.setBounds (layout.soloA);
    muteB.setBounds (layout.muteB);
    soloB.setBounds (layout.soloB);

    // With noLink set, the button stays a child but is never given bounds, so it keeps its empty
    // initial size.
    if (!noLink)
        linkButton.setBounds (layout.linkButton);
}

void KestroChannelSet::sliderValueChanged (Slider* slider)
{
    faderMoved (*this, slider);
}

void KestroChannelSet::buttonStateChanged (Button*)
{
    // Button listeners receive this on every change of a button's normal, over or down state, not
    // only on clicks. Each call writes the current toggle state for the front or surround pair and
    // does nothing for centre and LFE.
    const auto linkProperty = getLinkProperty();
    if (linkProperty.isValid())
        processor.setLinkState (linkProperty, linkButton.getToggleState());
}

//==============================================================================
KestroInputChannelSet::KestroInputChannelSet (KestroUpmixAudioProcessor& p, ValueTree tree,
                                              const String& gainIdA, const String& gainIdB)
    : processor (p)
    , mouseOverTree (tree)
    , faderAttachmentA (p.apvts, gainIdA, faderA)
    , faderAttachmentB (p.apvts, gainIdB, faderB)
    , meterA ([this] { return processor.getInputRmsLevel (0); },
              [this] { return processor.getInputPeakLevel (0); })
    , meterB ([this] { return processor.getInputRmsLevel (1); },
              [this] { return processor.getInputPeakLevel (1); })
    , peakA ([this] { return processor.getInputPeakLevel (0); })
    , peakB ([this] { return processor.getInputPeakLevel (1); })
    , dbLabels (0.04f)
{
    addMouseListener (this, true);

    for (auto* child :
         std::initializer_list<Component*>{ &faderA, &faderB, &gainLabelA, &gainLabelB, &meterA,
                                            &meterB, &peakA, &peakB, &linkButton, &dbLabels })
        addAndMakeVisible (child);

    listenToControls (*this);

    for (auto* child : std::initializer_list<Component*>{ &gainLabelA, &gainLabelB, &linkButton })
        child->setLookAndFeel (&lookAndFeel);

    setUpGainLabel (gainLabelA, faderA);
    setUpGainLabel (gainLabelB, faderB);
    // The state is restored without notification, so buttonClicked does not fire and write it
    // straight back.
    linkButton.setToggleState (processor.getLinkState (linkStateIn), dontSendNotification);
}

KestroInputChannelSet::~KestroInputChannelSet()
{
    stopListeningToControls (*this);

    for (auto* child : std::initializer_list<Component*>{ &gainLabelA, &gainLabelB, &linkButton })
        child->setLookAndFeel (nullptr);
}

void KestroInputChannelSet::mouseEnter (const MouseEvent&)
{
    mouseInside.exchange (true);
}

void KestroInputChannelSet::mouseExit (const MouseEvent&)
{
    leavePanel (mouseOverTree, mouseInside);
}

void KestroInputChannelSet::mouseMove (const MouseEvent& event)
{
    if (!mouseInside.load())
        return;

    // This panel has no mute or solo buttons, so those targets are null and only peak readouts,
    // meters, faders, gain labels and the link button are matched.
    const HoverTargets targets{ peakA,   peakB,  meterA,     meterB, nullptr,    nullptr,   nullptr,
                                nullptr, faderA, gainLabelA, faderB, gainLabelB, linkButton };

    if (const auto id = findHoverId (event, targets, inputHoverIds); id != 0)
        setHoverId (mouseOverTree, id);
}

void KestroInputChannelSet::paint (Graphics& g)
{
    const auto layout = computePanelLayout (getWidth(), getHeight());
    // Both titles get the width that "L" measures.
    paintColumnTitles (g, getWidth(), layout.scaleHeight, "L", "R", true);
}

void KestroInputChannelSet::resized()
{
    const auto layout = computePanelLayout (getWidth(), getHeight());
    placeColumns (*this, layout);
    linkButton.setBounds (layout.linkButton);
}

void KestroInputChannelSet::sliderValueChanged (Slider* slider)
{
    faderMoved (*this, slider);
}

void KestroInputChannelSet::buttonClicked (Button*)
{
    // Runs on clicks only; the state written is the link button's toggle at that moment.
    processor.setLinkState (linkStateIn, linkButton.getToggleState());
}

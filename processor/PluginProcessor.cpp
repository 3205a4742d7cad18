#include "PluginProcessor.h"

#include "NonFiniteSamples.h"
#include "PluginEditor.h"
#include "Preferences.h"
#include "SharedConstants.h"
#include "UntrustedXml.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
const juce::Identifier parametersType{ "Parameters" };
const juce::Identifier numSolosProperty{ "numSolos" };
const juce::Identifier parameterType{ "PARAM" };
const juce::Identifier idProperty{ "id" };
const juce::Identifier valueProperty{ "value" };

// Empty children appended to the state tree at construction; they travel with
// every saved state, so hosts' projects carry them.
const char* const constructionChildren[] = { "linkStateIn", "linkStateLR", "linkStateLsRs",
                                             "numSolos" };

// The editor's link settings, kept as root properties of the state tree.
const char* const linkProperties[] = { "linkStateIn", "linkStateLR", "linkStateLsRs" };

// Parameters whose changes the processor listens to, in registration order.
const char* const listenedParameters[] = { "Lf Solo", "Rf Solo", "C Solo", "LFE Solo",
                                           "Ls Solo", "Rs Solo", "Bypass" };

constexpr double gainRampSeconds = 0.18;

float loadParameter (const juce::AudioProcessorValueTreeState& apvts, const char* id) noexcept
{
    if (auto* value = apvts.getRawParameterValue (id))
        return value->load();
    return 0.0f;
}

// The state tree of a chunk in JUCE's binary XML layout (magic, text length,
// UTF-8 text), or an invalid tree when the chunk is not one.
juce::ValueTree parseStateChunk (const void* data, int sizeInBytes)
{
    constexpr int headerSize = 8;
    constexpr juce::uint32 binaryXmlMagic = 0x21324356; // "VC2!"

    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};

    const auto declaredLength = (juce::int32)juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength <= 0)
        return {};

    const int textLength = std::min (declaredLength, sizeInBytes - headerSize);
    return parseUntrustedTree (bytes + headerSize, (size_t)textLength);
}

// How the framework's binary XML writes the state's text.
const juce::XmlElement::TextFormat chunkFormat = juce::XmlElement::TextFormat().singleLine();

// The value a parameter ends up holding when the framework restores it from
// a property: the number clamped into the range and snapped to the
// parameter's steps, or the default for a missing value or one that is not a
// finite number. Stored back as this number, the property saves as text that
// restores to the very same value.
float restoredParameterValue (const juce::RangedAudioParameter& parameter, const juce::var& stored)
{
    const auto& range = parameter.getNormalisableRange();
    const double number =
        stored.isVoid() ? std::numeric_limits<double>::quiet_NaN() : numberFromProperty (stored);

    const float wanted = std::isfinite (number)
                             ? (float)juce::jlimit ((double)range.start, (double)range.end, number)
                             : parameter.convertFrom0to1 (parameter.getDefaultValue());

    // The parameter stores the value through its normalised form, and the
    // framework reads it back through that form once more.
    const auto held = [&parameter] (float value)
    { return parameter.convertFrom0to1 (parameter.convertTo0to1 (value)); };
    return held (held (wanted));
}
} // namespace

//==============================================================================
int meterWindow (int window, int capacity) noexcept
{
    // Between two polls the writer needs room beside the window; where the ring
    // cannot spare a quarter of itself for that, the window shrinks to half
    // the ring, leaving the writer the other half.
    if (capacity - window >= capacity / 4)
        return window;
    return std::min (window, capacity / 2);
}

ParameterSnapshot readParameterSnapshot (juce::AudioProcessorValueTreeState& apvts)
{
    ParameterSnapshot snapshot{};

    for (int i = 0; i < ParameterIds::numGains; ++i)
        snapshot.gains[i] =
            juce::Decibels::decibelsToGain (loadParameter (apvts, ParameterIds::gains[i]));

    for (int c = 0; c < ParameterIds::numOutputs; ++c)
        snapshot.mute[c] = loadParameter (apvts, ParameterIds::mutes[c]) != 0.0f;

    for (int c = 0; c < ParameterIds::numOutputs; ++c)
        snapshot.solo[c] = loadParameter (apvts, ParameterIds::solos[c]) != 0.0f;

    return snapshot;
}

//==============================================================================
KestroUpmixAudioProcessor::KestroUpmixAudioProcessor()
    : juce::AudioProcessor (
          BusesProperties()
              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
              .withOutput ("Output", juce::AudioChannelSet::create5point1(), true))
    , apvts (*this, nullptr, parametersType, createParameterLayout())
{
    for (const auto* type : constructionChildren)
        apvts.state.appendChild (juce::ValueTree (type), nullptr);

    for (const auto* id : listenedParameters)
        apvts.addParameterListener (id, this);

    mouseOverTree = juce::ValueTree (Ids::mouseOver);
    mouseOverTree.setProperty (Ids::over, 0, nullptr);

    setLatencySamples (latencySamples);

    {
        const std::lock_guard<std::mutex> lock (preferencesMutex);
        preferences = loadPreferences();
    }

    stateWriter.startTimer (50);
}

KestroUpmixAudioProcessor::~KestroUpmixAudioProcessor()
{
    stateWriter.stopTimer();

    for (const auto* id : listenedParameters)
        apvts.removeParameterListener (id, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout
KestroUpmixAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto* id : ParameterIds::gains)
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID{ id, 0 }, id,
            juce::NormalisableRange<float> (-60.0f, 12.0f, 0.1f, 1.0f), 0.0f));

    const auto addSwitch = [&layout] (const char* id)
    {
        layout.add (
            std::make_unique<juce::AudioParameterBool> (juce::ParameterID{ id, 0 }, id, false));
    };

    for (const auto* id : ParameterIds::mutes)
        addSwitch (id);
    for (const auto* id : ParameterIds::solos)
        addSwitch (id);
    addSwitch (ParameterIds::bypass);

    return layout;
}

//==============================================================================
const juce::String KestroUpmixAudioProcessor::getName() const
{
    return "Ovelle";
}

void KestroUpmixAudioProcessor::releaseResources() {}

double KestroUpmixAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool KestroUpmixAudioProcessor::acceptsMidi() const
{
    return false;
}

bool KestroUpmixAudioProcessor::producesMidi() const
{
    return false;
}

bool KestroUpmixAudioProcessor::isMidiEffect() const
{
    return false;
}

bool KestroUpmixAudioProcessor::hasEditor() const
{
    return true;
}

int KestroUpmixAudioProcessor::getNumPrograms()
{
    return 1;
}

int KestroUpmixAudioProcessor::getCurrentProgram()
{
    return 0;
}

void KestroUpmixAudioProcessor::setCurrentProgram (int) {}

const juce::String KestroUpmixAudioProcessor::getProgramName (int)
{
    return {};
}

void KestroUpmixAudioProcessor::changeProgramName (int, const juce::String&) {}

bool KestroUpmixAudioProcessor::isBusesLayoutSupported (const BusesLayout&) const
{
    return true;
}

juce::AudioProcessorEditor* KestroUpmixAudioProcessor::createEditor()
{
    juce::ValueTree editorPreferences;
    {
        const std::lock_guard<std::mutex> lock (preferencesMutex);
        preferences = loadPreferences();
        editorPreferences = preferences;
    }
    return new KestroUpmixAudioProcessorEditor (*this, editorPreferences, mouseOverTree);
}

//==============================================================================
void KestroUpmixAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterID == ParameterIds::bypass)
    {
        requestedWetMix.store (wetMixForBypass());
        return;
    }

    // Recounted from the six switches, so repeated or missed notifications can
    // never make the count drift. Another thread may change a switch between
    // the count and the store; counting again until nothing moved keeps a stale
    // count from being the last one stored.
    for (int count = countActiveSolos();; count = countActiveSolos())
    {
        numSolos.store (count);
        if (countActiveSolos() == count)
            break;
    }

    // This may run on the audio thread, or on the message thread while the
    // framework holds the parameter's listener lock, which the audio thread may
    // need: the tree is written later, by the message thread's timer.
    soloCountPending.store (true);
}

int KestroUpmixAudioProcessor::countActiveSolos() const noexcept
{
    int count = 0;
    for (const auto* id : ParameterIds::solos)
        if (loadParameter (apvts, id) == 1.0f)
            ++count;
    return count;
}

float KestroUpmixAudioProcessor::wetMixForBypass() const noexcept
{
    // "Bypass" on passes only the delayed dry signal; a value that is not a
    // number counts as on.
    return loadParameter (apvts, ParameterIds::bypass) == 0.0f ? 1.0f : 0.0f;
}

void KestroUpmixAudioProcessor::writeSoloCountIfPending()
{
    if (!soloCountPending.exchange (false))
        return;

    const juce::ScopedTryLock lock (stateLock);
    if (lock.isLocked())
        writeSoloCountProperty();
    else
        soloCountPending.store (true);
}

void KestroUpmixAudioProcessor::writeSoloCountProperty()
{
    // The same rule as for a restored state: the count is written once a solo
    // is on and kept from then on, so the bytes a state saves as depend on its
    // values, not on what the instance held before it was restored.
    const int count = numSolos.load();
    if (count > 0 || apvts.state.hasProperty (numSolosProperty))
        apvts.state.setProperty (numSolosProperty, count, nullptr);
}

bool KestroUpmixAudioProcessor::getLinkState (const juce::Identifier& property) const
{
    const juce::ScopedLock lock (stateLock);
    // A restored state holds the setting as text from outside.
    return switchFromProperty (apvts.state.getProperty (property));
}

void KestroUpmixAudioProcessor::setLinkState (const juce::Identifier& property, bool linked)
{
    const juce::ScopedLock lock (stateLock);
    apvts.state.setProperty (property, linked, nullptr);
}

//==============================================================================
void KestroUpmixAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);

    if (juce::MessageManager::existsAndIsCurrentThread() && soloCountPending.exchange (false))
        writeSoloCountProperty();

    // copyState holds the tree's own lock while it brings the parameter values
    // up to date and copies, so the save never reads the tree mid-change.
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KestroUpmixAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool KestroUpmixAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    {
        const std::lock_guard<std::mutex> lock (preferencesMutex);
        preferences = loadPreferences();
    }

    auto restored = parseStateChunk (data, sizeInBytes);
    if (!restored.isValid() ||
        !restored.getType().toString().equalsIgnoreCase (parametersType.toString()))
        return false;

    const juce::ScopedLock lock (stateLock);
    normaliseRestoredState (restored);

    // What is taken in must save into a chunk that is taken in again, also
    // after the user has changed every setting.
    if (!readsBackWithinLimits (restored, chunkFormat, laterGrowthOf (restored)))
        return false;

    apvts.replaceState (restored);
    resetUnusableParameters();
    return true;
}

void KestroUpmixAudioProcessor::resetUnusableParameters()
{
    // Whatever path a value took into a parameter, the host must never read,
    // show or automate one that is not a number or lies outside its range.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const float normalised = ranged->getValue();
        const auto* raw = apvts.getRawParameterValue (ranged->getParameterID());
        const bool usable = normalised >= 0.0f && normalised <= 1.0f &&
                            (raw == nullptr || std::isfinite (raw->load()));
        if (!usable)
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }
}

void KestroUpmixAudioProcessor::normaliseRestoredState (juce::ValueTree& restored) const
{
    // The framework binds a parameter to every child carrying its id, whatever
    // the child's type, and the last one decides. Each such child gets the
    // value the parameter will hold, so that what is saved next is what was
    // restored. Text is read here, once, so that the framework never parses
    // text from outside itself. Other children and properties stay as text.
    for (auto child : restored)
        if (auto* parameter = apvts.getParameter (child[idProperty].toString()))
            child.setProperty (valueProperty,
                               restoredParameterValue (*parameter, child[valueProperty]), nullptr);

    // A parameter the chunk does not mention keeps its current value. Left to
    // itself the framework would reset it to its default when it appends the
    // parameter's entry, so the entry is appended here with the value it holds.
    juce::StringArray ids;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->getParameterID());
    ids.sort (false);

    for (const auto& id : ids)
    {
        if (restored.getChildWithProperty (idProperty, id).isValid())
            continue;

        juce::ValueTree entry (parameterType);
        entry.setProperty (idProperty, id, nullptr);
        entry.setProperty (valueProperty, loadParameter (apvts, id.toRawUTF8()), nullptr);
        restored.appendChild (entry, nullptr);
    }

    // What the plug-in derives is derived again rather than taken on trust.
    for (const auto* link : linkProperties)
        if (restored.hasProperty (link))
            restored.setProperty (link, switchFromProperty (restored[link]), nullptr);

    // The solo count is written whenever it changes, so a state with solos on
    // carries it, whatever the chunk held.
    const int solos = countSolosIn (restored);
    if (solos > 0 || restored.hasProperty (numSolosProperty))
        restored.setProperty (numSolosProperty, solos, nullptr);
}

LaterGrowth KestroUpmixAudioProcessor::laterGrowthOf (const juce::ValueTree& restored) const
{
    // The framework rewrites the value of a parameter's entry when the value
    // changes; the processor and the editor add the solo count and the link
    // settings to the root.
    LaterGrowth growth;
    for (const auto& child : restored)
        if (apvts.getParameter (child[idProperty].toString()) != nullptr)
            growth.allowProperty (child, valueProperty, UntrustedXmlLimits::longestNumberText);

    growth.allowProperty (restored, numSolosProperty, 1);
    for (const auto* link : linkProperties)
        growth.allowProperty (restored, link, 1);
    return growth;
}

int KestroUpmixAudioProcessor::countSolosIn (const juce::ValueTree& restored)
{
    int count = 0;
    for (const auto* id : ParameterIds::solos)
    {
        juce::var value;
        for (const auto& child : restored)
            if (child[idProperty].toString() == id)
                value = child[valueProperty];
        count += (double)value == 1.0 ? 1 : 0;
    }
    return count;
}

//==============================================================================
void KestroUpmixAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A preparation that runs out of memory must not throw into the host, nor
    // leave a half-prepared engine to the audio thread: until a preparation
    // succeeds, the input passes through untouched, as before the first one.
    try
    {
        prepareEverything (sampleRate, samplesPerBlock);
    }
    catch (...)
    {
        prepared.store (false);
        preparedOutputChannels = 0;
        pieceChannels = 0;
        pieceSamples = 0;
    }
}

void KestroUpmixAudioProcessor::prepareEverything (double sampleRate, int samplesPerBlock)
{
    const int outs = getTotalNumOutputChannels();

    prepareTaps (sampleRate, outs);

    for (auto& smoother : gainSmoothers)
        smoother.reset (sampleRate, gainRampSeconds);

    const int pieceLength = ovelle::preparedBlockSize (samplesPerBlock);
    engine.prepare ({ sampleRate, (juce::uint32)pieceLength, (juce::uint32)outs });
    preparedOutputChannels = outs;

    // Preparation leaves the mixer fully wet; re-apply a "Bypass" that is on, so
    // the audio always matches the button.
    appliedWetMix = wetMixForBypass();
    engine.mixer.setWetMixProportion (appliedWetMix);
    engine.reset();

    // A new start: the host's bypass plays nothing from before it.
    hostBypassDelay.clear();
    pieceChannels = std::max (getTotalNumInputChannels(), outs);
    pieceSamples = pieceLength;
    pieceScratch.setSize (pieceChannels, pieceSamples);

    prepared.store (true);
}

void KestroUpmixAudioProcessor::prepareTaps (double sampleRate, int numChannels)
{
    const std::lock_guard<std::mutex> lock (meterMutex);

    const double decays[numTaps] = { peakDecaySeconds, rmsDecaySeconds, peakDecaySeconds,
                                     rmsDecaySeconds };
    const int capacity = (int)sampleRate + 1;

    try
    {
        for (int t = 0; t < numTaps; ++t)
        {
            auto& tap = taps[t];
            const int rampLength = (int)std::floor (decays[t] * sampleRate);

            tap.smoothers.assign ((size_t)std::max (0, numChannels), {});
            for (auto& smoother : tap.smoothers)
            {
                smoother.reset (rampLength);
                smoother.setCurrentAndTargetValue (floorLevel);
            }

            tap.ring.prepare (numChannels, capacity);
            tap.scratch.clear();
            tap.scratch.setSize (numChannels, capacity);
            tap.samplesToAdvance.store (0);
        }

        // Once its getter has read it, a ring keeps that getter's window free
        // and takes the rest of its capacity in one push.
        tapPushSamples = capacity;
        for (const int window : { peakWindow, rmsWindow })
            tapPushSamples = std::min (tapPushSamples, capacity - meterWindow (window, capacity));
        tapPushSamples = std::max (1, tapPushSamples);
    }
    catch (...)
    {
        // Out of memory with the taps half-built: the getters must not read
        // them, and they look only once they hold the lock again.
        prepared.store (false);
        throw;
    }
}

void KestroUpmixAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const bool continuesHostBlock = std::exchange (nextBlockContinuesHostBlock, false);
    hostBypassDelay.write (buffer, getTotalNumInputChannels());

    // A block longer than the prepared size goes through in pieces of that
    // size: the output is then that of blocks of that length.
    if (buffer.getNumSamples() <= pieceSamples ||
        !renderInPieces (buffer, continuesHostBlock, Audibility::heard))
        render (buffer, continuesHostBlock, Audibility::heard);
}

void KestroUpmixAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer,
                                                      juce::MidiBuffer&)
{
    const bool continuesHostBlock = std::exchange (nextBlockContinuesHostBlock, false);

    // The upmix goes on with the input, unheard, so that when the bypass ends
    // it plays on as if the bypass had never been on.
    if (!renderInPieces (buffer, continuesHostBlock, Audibility::unheard) && prepared.load())
        engine.reset(); // it missed input; it restarts in step with the next

    hostBypassDelay.exchange (buffer, getTotalNumInputChannels());
    for (int channel = LatencyDelay::numChannels; channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    if (rendersBlocksOf (buffer.getNumChannels()))
        feedTaps (outputPeakTap, outputRmsTap, buffer);
}

bool KestroUpmixAudioProcessor::renderInPieces (juce::AudioBuffer<float>& buffer,
                                                bool continuesHostBlock, Audibility audibility)
{
    const int channels = buffer.getNumChannels();
    if (!prepared.load() || channels > pieceChannels)
        return false;

    // The pieces play on as consecutive blocks, all of them part of the
    // host's block. An empty block is one empty piece: it is still a block.
    ovelle::forEachSlice (
        buffer.getNumSamples(), pieceSamples,
        [&] (int start, int length)
        {
            // Within the prepared size the scratch keeps its memory.
            pieceScratch.setSize (channels, length, false, false, true);
            for (int channel = 0; channel < channels; ++channel)
                pieceScratch.copyFrom (channel, 0, buffer, channel, start, length);

            render (pieceScratch, continuesHostBlock || start > 0, audibility);

            if (audibility == Audibility::heard)
                for (int channel = 0; channel < channels; ++channel)
                    buffer.copyFrom (channel, start, pieceScratch, channel, 0, length);
        });
    return true;
}

bool KestroUpmixAudioProcessor::rendersBlocksOf (int numChannels) const noexcept
{
    // Without six outputs the input passes through untouched; so it does if
    // the host sends audio before preparing the plug-in, or with more outputs
    // than it prepared it for.
    const int outs = std::min (getTotalNumOutputChannels(), numChannels);
    return outs >= requiredOutputChannels && prepared.load() && outs <= preparedOutputChannels;
}

void KestroUpmixAudioProcessor::render (juce::AudioBuffer<float>& buffer, bool continuesHostBlock,
                                        Audibility audibility)
{
    const juce::ScopedNoDenormals noDenormals;

    const int channels = buffer.getNumChannels();
    const int ins = getTotalNumInputChannels();
    const int outs = std::min (getTotalNumOutputChannels(), channels);
    const int n = buffer.getNumSamples();

    // Output channels that carry no input hold whatever the host left there.
    for (int channel = ins; channel < outs; ++channel)
        buffer.clear (channel, 0, n);

    if (!rendersBlocksOf (channels))
        return;

    // A NaN or infinity would reach the meters and the dry path; it is silenced
    // before anything reads it.
    if (!buffer.hasBeenCleared())
        for (int channel = 0; channel < std::min (ins, channels); ++channel)
            replaceNonFinite (buffer.getWritePointer (channel), (size_t)n);

    applyPendingWetMix();

    if (startsTransportJump (n, continuesHostBlock))
    {
        for (int channel = 0; channel < channels; ++channel)
            buffer.applyGainRamp (channel, 0, n, 0.0f, 1.0f);
        engine.reset();
    }

    updateGainTargets (readParameterSnapshot (apvts));

    for (int channel = 0; channel < 2; ++channel)
    {
        auto& smoother = gainSmoothers[channel];
        auto* samples = buffer.getWritePointer (channel);
        for (int k = 0; k < n; ++k)
            samples[k] *= smoother.getNextValue();
    }

    feedTaps (inputPeakTap, inputRmsTap, buffer);

    // The engine's mixer was prepared for the output channels; input channels
    // beyond them never reach the host's outputs.
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t)outs);
    engine.process (juce::dsp::ProcessContextReplacing<float> (block));

    for (int channel = 0; channel < requiredOutputChannels; ++channel)
    {
        auto& smoother = gainSmoothers[2 + channel];
        auto* samples = buffer.getWritePointer (channel);
        for (int k = 0; k < n; ++k)
            samples[k] *= smoother.getNextValue();
    }

    if (audibility == Audibility::heard)
        feedTaps (outputPeakTap, outputRmsTap, buffer);
}

void KestroUpmixAudioProcessor::applyPendingWetMix() noexcept
{
    const float wanted = requestedWetMix.load();
    if (wanted != appliedWetMix)
    {
        engine.mixer.setWetMixProportion (wanted);
        appliedWetMix = wanted;
    }
}

bool KestroUpmixAudioProcessor::startsTransportJump (int numSamples,
                                                     bool continuesHostBlock) noexcept
{
    // A call without samples has no audio to fade, and hosts make such calls
    // with any position or none: it is neither judged nor remembered. A jump
    // whose first call is empty is then found on the next block with samples.
    if (numSamples <= 0)
        return false;

    // A piece that continues the host's block only adds to its length: the
    // host's clock stands at the block's start however far into the block
    // the piece lies, moving or not.
    if (continuesHostBlock && lastHostBlockLength >= 0)
    {
        lastHostBlockLength += numSamples;
        return false;
    }

    const double now = readPlayHeadTime();
    const bool jump = isTransportJump (lastTimeInSamples, lastHostBlockLength, now, numSamples);
    lastTimeInSamples = now;
    lastHostBlockLength = numSamples;
    return jump;
}

double KestroUpmixAudioProcessor::readPlayHeadTime() const noexcept
{
    // Without a time from the host every block stands at 0: a host that
    // reports no time never causes a jump.
    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
            if (const auto time = position->getTimeInSamples())
                return (double)*time;
    return 0.0;
}

void KestroUpmixAudioProcessor::feedTaps (TapIndex first, TapIndex second,
                                          const juce::AudioBuffer<float>& buffer) noexcept
{
    // A ring keeps only the start of a push longer than its free space, so a
    // block goes in as consecutive pushes that every ring keeps whole: the
    // meters then show its end, whatever its length and the prepared size.
    const int n = buffer.getNumSamples();
    for (auto* tap : { &taps[first], &taps[second] })
    {
        tap->samplesToAdvance.fetch_add (n);
        ovelle::forEachSlice (n, tapPushSamples,
                              [&] (int start, int length)
                              { tap->ring.push (buffer, start, length); });
    }
}

void KestroUpmixAudioProcessor::updateGainTargets (const ParameterSnapshot& snapshot)
{
    gainSmoothers[0].setTargetValue (snapshot.gains[0]);
    gainSmoothers[1].setTargetValue (snapshot.gains[1]);

    const bool soloActive = numSolos.load() > 0;
    for (int c = 0; c < ParameterIds::numOutputs; ++c)
    {
        const bool audible = !snapshot.mute[c] && (!soloActive || snapshot.solo[c]);
        gainSmoothers[2 + c].setTargetValue (audible ? snapshot.gains[2 + c] : 0.0f);
    }
}

//==============================================================================
float KestroUpmixAudioProcessor::getInputPeakLevel (int channel)
{
    return readLevel (inputPeakTap, channel, peakWindow, false, false);
}

float KestroUpmixAudioProcessor::getInputRmsLevel (int channel)
{
    return readLevel (inputRmsTap, channel, rmsWindow, false, true);
}

float KestroUpmixAudioProcessor::getOutputPeakLevel (int channel)
{
    return readLevel (outputPeakTap, channel, peakWindow, true, false);
}

float KestroUpmixAudioProcessor::getOutputRmsLevel (int channel)
{
    return readLevel (outputRmsTap, channel, rmsWindow, true, true);
}

float KestroUpmixAudioProcessor::readLevel (TapIndex index, int channel, int window, bool isOutput,
                                            bool isRms)
{
    // Under the lock: a preparation that failed half-way through the taps
    // has marked the processor unprepared before the getters can see them.
    const std::lock_guard<std::mutex> lock (meterMutex);
    if (!prepared.load())
        return notPreparedLevel;
    if (isOutput && getTotalNumOutputChannels() < requiredOutputChannels)
        return notPreparedLevel;

    auto& tap = taps[index];

    if (!juce::isPositiveAndBelow (channel, tap.ring.getNumChannels()))
        return floorLevel;

    tap.advanceSmoothers();

    const int samples = meterWindow (window, tap.ring.getCapacity());
    auto* copied = tap.scratch.getWritePointer (channel);
    tap.ring.readLatest (copied, channel, samples);

    const float level =
        isRms ? rmsLevel (copied, samples) : tap.scratch.getMagnitude (channel, 0, samples);

    auto& smoother = tap.smoothers[(size_t)channel];
    updateMeterBallistics (smoother, juce::Decibels::gainToDecibels (level));
    return smoother.getCurrentValue();
}

void KestroUpmixAudioProcessor::updateMeterBallistics (juce::SmoothedValue<float>& smoother,
                                                       float levelDb)
{
    if (levelDb < smoother.getCurrentValue())
        smoother.setTargetValue (levelDb);
    else
        smoother.setCurrentAndTargetValue (levelDb);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KestroUpmixAudioProcessor();
}

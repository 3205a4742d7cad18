#pragma once

// Helpers shared by the tests of saved state: chunks built from text, saves
// and restores, and the rule that every state taken in saves into a chunk
// that restores the same settings.

#include "ProcessorTestSupport.h"
#include "StateDocuments.h"
#include "ThreadCpuTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

inline juce::MemoryBlock saveState (KestroUpmixAudioProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return chunk;
}

inline void restoreState (KestroUpmixAudioProcessor& p, const juce::MemoryBlock& chunk)
{
    p.setStateInformation (chunk.getData(), (int)chunk.getSize());
}

using StateDocuments::chunkWithBytes;

inline juce::MemoryBlock chunkWithText (const juce::String& text)
{
    return chunkWithBytes (text.toStdString());
}

inline juce::String chunkText (const juce::MemoryBlock& chunk)
{
    return juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8,
                                   (int)chunk.getSize() - 9);
}

inline const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

using StateDocuments::numberedAttributes;
using StateDocuments::repeated;

// Restores the chunk and returns the processor time that took, in seconds.
inline double timedRestore (KestroUpmixAudioProcessor& p, const juce::MemoryBlock& chunk, int size)
{
    const auto start = threadCpuSeconds();
    p.setStateInformation (chunk.getData(), size);
    return threadCpuSeconds() - start;
}

// Every parameter holds a finite value within its range, as the host reads it
// and as the audio thread reads it.
inline void expectUsableParameters (const KestroUpmixAudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const float normalised = ranged->getValue();
        const float raw = parameterValue (p, ranged->getParameterID().toRawUTF8());
        EXPECT_TRUE (normalised >= 0.0f && normalised <= 1.0f) << ranged->getParameterID();
        EXPECT_TRUE (std::isfinite (raw)) << ranged->getParameterID();
    }
}

inline std::vector<bool> allLinkStates (const KestroUpmixAudioProcessor& p)
{
    std::vector<bool> links;
    for (const auto* link : { "linkStateIn", "linkStateLR", "linkStateLsRs" })
        links.push_back (p.getLinkState (link));
    return links;
}

// Every setting changed as far as it lengthens the saved text: values with
// the longest text, every link on, solos on.
inline void changeEverySetting (KestroUpmixAudioProcessor& p)
{
    for (const auto* id : ParameterIds::gains)
        setParameter (p, id, -59.9f);
    for (const auto* id : ParameterIds::mutes)
        setParameter (p, id, 1.0f);
    setParameter (p, "Lf Solo", 1.0f);
    setParameter (p, "Bypass", 1.0f);
    for (const auto* link : { "linkStateIn", "linkStateLR", "linkStateLsRs" })
        p.setLinkState (link, true);
    ProcessorTestAccess::runStateWriter (p);
}

// What a state taken in must allow: its save restores into a fresh instance
// (and so into the next session) with the same parameter values, link
// settings and solo count, and saving that again gives the same bytes.
inline void expectSavesIntoWhatRestores (KestroUpmixAudioProcessor& p)
{
    const auto saved = saveState (p);

    KestroUpmixAudioProcessor next;
    const auto treeBefore = next.apvts.state;
    restoreState (next, saved);
    ASSERT_NE (next.apvts.state, treeBefore) << "its own save was refused:\n" << chunkText (saved);

    EXPECT_EQ (allParameterValues (next), allParameterValues (p));
    EXPECT_EQ (allLinkStates (next), allLinkStates (p));
    EXPECT_EQ (ProcessorTestAccess::numSolos (next), ProcessorTestAccess::numSolos (p));
    EXPECT_EQ (saveState (next), saved) << "saved anew:\n" << chunkText (saveState (next));
}

#pragma once

// State documents and chunks for tests and benchmarks. The documents are
// written exactly as the plug-in saves them, so that their size, element and
// attribute counts are what a save of them gives too.

#include "ParameterIds.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <string>
#include <vector>

namespace StateDocuments
{
// What a fresh instance's state holds: the root, 21 parameter entries and
// four empty children; two attributes on each entry.
constexpr int ownElements = 26;
constexpr int ownAttributes = 42;

inline std::string repeated (const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// Attributes a0="" a1="" ... with a space before each.
inline std::string numberedAttributes (int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += " a" + std::to_string (i) + "=\"\"";
    return result;
}

inline std::vector<std::string> sortedParameterIds()
{
    std::vector<std::string> ids (std::begin (ParameterIds::gains), std::end (ParameterIds::gains));
    ids.insert (ids.end(), std::begin (ParameterIds::mutes), std::end (ParameterIds::mutes));
    ids.insert (ids.end(), std::begin (ParameterIds::solos), std::end (ParameterIds::solos));
    ids.push_back (ParameterIds::bypass);
    std::sort (ids.begin(), ids.end());
    return ids;
}

// A fresh instance's document grown by root attributes a0="" a1="" ..., by
// empty <x/> children after its own, and, when totalBytes is not 0, by a root
// attribute pad="xx..." that brings the text to exactly that many bytes.
inline std::string grownDocument (int extraAttributes, int extraElements, size_t totalBytes = 0)
{
    const auto attributes = numberedAttributes (extraAttributes);

    std::string children;
    for (const auto& id : sortedParameterIds())
        children += "<PARAM id=\"" + id + "\" value=\"0.0\"/>";
    children += "<linkStateIn/><linkStateLR/><linkStateLsRs/><numSolos/>";
    children += repeated ("<x/>", extraElements);

    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters)";
    const std::string tail = ">" + children + "</Parameters>";
    std::string text = head + attributes + tail;

    const std::string padStart = " pad=\"";
    if (totalBytes > text.size() + padStart.size())
    {
        const auto padding = totalBytes - text.size() - padStart.size() - 1;
        text = head + attributes + padStart + std::string (padding, 'x') + "\"" + tail;
    }
    return text;
}

// A chunk holding the given bytes as its text, laid out as the framework
// writes one: magic, text length, text, a zero byte.
inline juce::MemoryBlock chunkWithBytes (const std::string& text)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    out.writeInt (0x21324356);
    out.writeInt ((int)text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return chunk;
}
} // namespace StateDocuments

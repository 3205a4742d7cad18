#pragma once

// The 21 parameter IDs, which are also the parameter names. Host-visible and
// stored in saved states: never rename them.

namespace ParameterIds
{
constexpr int numGains = 8;   // L In, R In, then the six outputs
constexpr int numOutputs = 6; // Lf, Rf, C, LFE, Ls, Rs

constexpr const char* gains[numGains] = { "L In Gain", "R In Gain", "Lf Gain", "Rf Gain",
                                          "C Gain",    "LFE Gain",  "Ls Gain", "Rs Gain" };
constexpr const char* mutes[numOutputs] = { "Lf Mute",  "Rf Mute", "C Mute",
                                            "LFE Mute", "Ls Mute", "Rs Mute" };
constexpr const char* solos[numOutputs] = { "Lf Solo",  "Rf Solo", "C Solo",
                                            "LFE Solo", "Ls Solo", "Rs Solo" };
constexpr const char* bypass = "Bypass";
} // namespace ParameterIds

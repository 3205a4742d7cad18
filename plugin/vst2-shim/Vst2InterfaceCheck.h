/*
 * Every check is a static_assert. A value, size or offset that differs stops compilation of each
 * translation unit that includes this file, and nothing is left to run. The file names
 * declarations and uses offsetof without including anything itself, so it must follow them. Sizes
 * and offsets assume 8-byte pointers; the groups follow each enumeration in order, so a failing
 * message names the range to look in.
 */
#pragma once

// Compile-time proof that the VST2 interface has the original VST 2.4 binary
// values, sizes and offsets on x86-64, the ones hosts built on the original
// interface use. Included by the interface itself (inside JUCE's namespace
// Vst2, after JUCE has brought in offsetof), so every translation unit that
// speaks VST2, in the plug-in and in the test host, checks it.

// Speaker arrangement types; empty, mono, stereo, 10.2 and user-defined are
// fst-dev's own confirmed values.
static_assert (kSpeakerArrUserDefined == -2 && kSpeakerArrEmpty == -1 && kSpeakerArrMono == 0 &&
                   kSpeakerArrStereo == 1 && kSpeakerArrStereoSurround == 2 &&
                   kSpeakerArrStereoCenter == 3 && kSpeakerArrStereoSide == 4 &&
                   kSpeakerArrStereoCLfe == 5,
               "speaker arrangement types up to stereo with centre and LFE");
// Together with the group above, the arrangement types run without a gap from -2 to 28.
static_assert (kSpeakerArr30Cine == 6 && kSpeakerArr30Music == 7 && kSpeakerArr31Cine == 8 &&
                   kSpeakerArr31Music == 9 && kSpeakerArr40Cine == 10 && kSpeakerArr40Music == 11 &&
                   kSpeakerArr41Cine == 12 && kSpeakerArr41Music == 13 && kSpeakerArr50 == 14 &&
                   kSpeakerArr51 == 15,
               "speaker arrangement types 3.0 to 5.1");
static_assert (kSpeakerArr60Cine == 16 && kSpeakerArr60Music == 17 && kSpeakerArr61Cine == 18 &&
                   kSpeakerArr61Music == 19 && kSpeakerArr70Cine == 20 &&
                   kSpeakerArr70Music == 21 && kSpeakerArr71Cine == 22 &&
                   kSpeakerArr71Music == 23 && kSpeakerArr80Cine == 24 &&
                   kSpeakerArr80Music == 25 && kSpeakerArr81Cine == 26 &&
                   kSpeakerArr81Music == 27 && kSpeakerArr102 == 28,
               "speaker arrangement types 6.0 to 10.2");

// Speaker types; M, L and R are fst-dev's own.
static_assert (kSpeakerM == 0 && kSpeakerL == 1 && kSpeakerR == 2 && kSpeakerC == 3 &&
                   kSpeakerLfe == 4 && kSpeakerLs == 5 && kSpeakerRs == 6 && kSpeakerLc == 7 &&
                   kSpeakerRc == 8 && kSpeakerS == 9 && kSpeakerSl == 10 && kSpeakerSr == 11,
               "speaker types of the ear-level speakers");
// The top speakers continue the ear-level numbering from 12 to 19. The undefined speaker takes
// 0x7fffffff, the largest 32-bit signed value, far from the rest.
static_assert (kSpeakerTm == 12 && kSpeakerTfl == 13 && kSpeakerTfc == 14 && kSpeakerTfr == 15 &&
                   kSpeakerTrl == 16 && kSpeakerTrc == 17 && kSpeakerTrr == 18 &&
                   kSpeakerLfe2 == 19 && kSpeakerUndefined == 0x7fffffff,
               "speaker types of the top speakers, the second LFE and the undefined speaker");

// Powers of two, so a pin's flags combine by bitwise or: active and stereo together make 3.
static_assert (kVstPinIsActive == 1 && kVstPinIsStereo == 2 && kVstPinUseSpeaker == 4,
               "pin property flags");
// Bits 6 and 7 of the time info's flags.
static_assert (kVstAutomationWriting == 64 && kVstAutomationReading == 128,
               "automation flags of the time info");

// Values 8 and 9 are skipped: the rates after the two film rates start again at 10.
static_assert (kVstSmpte24fps == 0 && kVstSmpte25fps == 1 && kVstSmpte2997fps == 2 &&
                   kVstSmpte30fps == 3 && kVstSmpte2997dfps == 4 && kVstSmpte30dfps == 5 &&
                   kVstSmpteFilm16mm == 6 && kVstSmpteFilm35mm == 7 && kVstSmpte239fps == 10 &&
                   kVstSmpte249fps == 11 && kVstSmpte599fps == 12 && kVstSmpte60fps == 13,
               "SMPTE frame rates");

// The opcodes hosts pass to the plug-in's dispatcher. A different number here would make the
// wrapper answer a different request from the one sent.
static_assert (effEditDraw == 16 && effEditMouse == 17 && effEditTop == 20 && effEditSleep == 21 &&
                   effConnectInput == 31 && effConnectOutput == 32 && effSetBypass == 44 &&
                   effGetTailSize == 52 && effIdle == 53 && effKeysRequired == 57 &&
                   effBeginSetProgram == 67 && effEndSetProgram == 68 &&
                   effGetNumMidiInputChannels == 78 && effGetNumMidiOutputChannels == 79,
               "plug-in opcodes");
// Kept apart from the other opcodes so that the channel negotiation gets its own message when it
// fails.
static_assert (effSetSpeakerArrangement == 42 && effGetSpeakerArrangement == 69 && effCanDo == 51 &&
                   effGetInputProperties == 33 && effGetOutputProperties == 34,
               "the plug-in opcodes fst-dev confirms that hosts use to ask for the channels");

static_assert (audioMasterIdle == 3 && audioMasterPinConnected == 4 && audioMasterSetTime == 9 &&
                   audioMasterGetNumAutomatableParameters == 11 &&
                   audioMasterGetParameterQuantization == 12 && audioMasterIOChanged == 13 &&
                   audioMasterNeedIdle == 14 && audioMasterGetInputLatency == 18 &&
                   audioMasterGetOutputLatency == 19 && audioMasterGetPreviousPlug == 20 &&
                   audioMasterGetNextPlug == 21 && audioMasterWillReplaceOrAccumulate == 22,
               "host opcodes up to 22");
// 23 falls between this group and the one above and is checked by neither.
static_assert (audioMasterGetAutomationState == 24 && audioMasterOfflineStart == 25 &&
                   audioMasterOfflineRead == 26 && audioMasterOfflineWrite == 27 &&
                   audioMasterOfflineGetCurrentPass == 28 &&
                   audioMasterOfflineGetCurrentMetaPass == 29 &&
                   audioMasterSetOutputSampleRate == 30 &&
                   audioMasterGetOutputSpeakerArrangement == 31 &&
                   audioMasterVendorSpecific == 35 && audioMasterSetIcon == 36 &&
                   audioMasterGetLanguage == 38 && audioMasterOpenWindow == 39 &&
                   audioMasterCloseWindow == 40 && audioMasterGetDirectory == 41 &&
                   audioMasterUpdateDisplay == 42,
               "host opcodes from 24");

// cycleEndPos at 56 is the eighth double (7 × 8), so the ints start at 64. Six of them at 4 bytes
// each end at 88, with flags the last at 84.
static_assert (sizeof (VstTimeInfo) == 88 && offsetof (VstTimeInfo, cycleEndPos) == 56 &&
                   offsetof (VstTimeInfo, timeSigNumerator) == 64 &&
                   offsetof (VstTimeInfo, timeSigDenominator) == 68 &&
                   offsetof (VstTimeInfo, smpteOffset) == 72 &&
                   offsetof (VstTimeInfo, smpteFrameRate) == 76 &&
                   offsetof (VstTimeInfo, samplesToNextClock) == 80 &&
                   offsetof (VstTimeInfo, flags) == 84,
               "time info: eight doubles, then six ints, 88 bytes");

// The label fills bytes 0 to 63, and flags and arrangementType are 4-byte ints at 64 and 68. The
// 8-byte short label ends at 80, which leaves 128 − 80 = 48 bytes.
static_assert (sizeof (VstPinProperties) == 128 && offsetof (VstPinProperties, label) == 0 &&
                   offsetof (VstPinProperties, flags) == 64 &&
                   offsetof (VstPinProperties, arrangementType) == 68 &&
                   offsetof (VstPinProperties, shortLabel) == 72 &&
                   sizeof (VstPinProperties::shortLabel) == 8,
               "pin properties: 128 bytes, the 48 after the short label reserved");

static_assert (sizeof (VstSpeakerProperties) == 112 && offsetof (VstSpeakerProperties, type) == 80,
               "speaker properties: 112 bytes with the type at 80");
// With 112-byte speakers the arrangement comes to 8 + 8 × 112 = 904 bytes, its speaker array
// starting right after the 8-byte header.
static_assert (offsetof (VstSpeakerArrangement, numChannels) == 4 &&
                   offsetof (VstSpeakerArrangement, speakers) == 8 &&
                   sizeof (VstSpeakerArrangement) == 8 + 8 * sizeof (VstSpeakerProperties),
               "a speaker arrangement holds 8 speakers");

// On x86-64 that is 16 + 2 × 8 = 32 bytes.
static_assert (offsetof (VstEvents, events) == 16 && sizeof (VstEvents) == 16 + 2 * sizeof (void*),
               "an event list holds 2 events after its count and a reserved pointer-sized field");
// The MIDI bytes sit in the event's last 8 bytes.
static_assert (sizeof (VstMidiEvent) == 32 && offsetof (VstMidiEvent, midiData) == 24,
               "MIDI events: 32 bytes with the data at 24");
static_assert (sizeof (VstMidiSysexEvent) == 48 && offsetof (VstMidiSysexEvent, dumpBytes) == 16 &&
                   offsetof (VstMidiSysexEvent, sysexDump) == 32,
               "SysEx events: 48 bytes, the size at 16 and the dump pointer at 32");

// Pointer fields lie 8 bytes apart and int fields 4. So numInputs and numOutputs sit side by side
// at 48 and 52, and so do uniqueID and version at 112 and 116. The two process callbacks follow at
// 120 and 128.
static_assert (offsetof (AEffect, dispatcher) == 8 && offsetof (AEffect, numInputs) == 48 &&
                   offsetof (AEffect, numOutputs) == 52 && offsetof (AEffect, flags) == 56 &&
                   offsetof (AEffect, initialDelay) == 80 && offsetof (AEffect, object) == 96 &&
                   offsetof (AEffect, uniqueID) == 112 && offsetof (AEffect, version) == 116 &&
                   offsetof (AEffect, processReplacing) == 120 &&
                   offsetof (AEffect, processDoubleReplacing) == 128,
               "the effect structure's fields where hosts read them");

// Build-time proof that the host's VST2 header has the layout JUCE's hosting
// code and the wrapper in our plug-in need: room for 8 speakers and 2 events
// inside the structs, the full size of the pin properties that plug-ins fill
// on the host's stack, and every field where fst-dev puts it, so plug-ins
// built on plain fst-dev agree.

#include "Vst2Interface.h"

#include <cstddef>

static_assert (offsetof (Vst2::VstSpeakerArrangement, speakers) == 2 * sizeof (int),
               "speakers must follow type and numChannels");
static_assert (sizeof (Vst2::VstSpeakerArrangement) ==
                   offsetof (Vst2::VstSpeakerArrangement, speakers) +
                       8 * sizeof (Vst2::VstSpeakerProperties),
               "a speaker arrangement must hold 8 speakers");
static_assert (offsetof (Vst2::VstEvents, events) == 2 * sizeof (Vst2::VstIntPtr),
               "events must follow numEvents and the reserved pointer-sized field");
static_assert (sizeof (Vst2::VstEvents) ==
                   offsetof (Vst2::VstEvents, events) + 2 * sizeof (Vst2::VstEvent*),
               "an event list must hold 2 events");

static_assert (offsetof (Vst2::VstPinProperties, label) == 0 &&
                   offsetof (Vst2::VstPinProperties, flags) == 64 &&
                   offsetof (Vst2::VstPinProperties, arrangementType) == 68 &&
                   offsetof (Vst2::VstPinProperties, shortLabel) == 72,
               "pin properties: label, flags, arrangement type and short label where plug-ins "
               "write them");
static_assert (sizeof (Vst2::VstPinProperties) == 128,
               "pin properties must keep the 48 reserved bytes after shortLabel, which take the "
               "terminating zero of a full 8-character short label");

// The other structs that one side fills and the other reads already have the
// original interface's size (or more, for the time info) in fst-dev.
static_assert (sizeof (Vst2::VstSpeakerProperties) == 112 &&
                   offsetof (Vst2::VstSpeakerProperties, type) == 80,
               "speaker properties: 112 bytes with the type at 80");
static_assert (sizeof (Vst2::VstMidiEvent) == 32 && offsetof (Vst2::VstMidiEvent, midiData) == 24,
               "MIDI events: 32 bytes with the data at 24");
static_assert (sizeof (Vst2::VstMidiSysexEvent) == 48 &&
                   offsetof (Vst2::VstMidiSysexEvent, sysexDump) == 32,
               "SysEx events: 48 bytes with the dump pointer at 32");
static_assert (sizeof (Vst2::VstTimeInfo) >= 88 && offsetof (Vst2::VstTimeInfo, flags) == 84,
               "time info: at least 88 bytes with the flags at 84");

// Build-time proof that the host's VST2 header has the layout JUCE's hosting
// code needs: room for 8 speakers and 2 events inside the structs, with the
// arrays where fst-dev puts them, so plug-ins built on plain fst-dev agree.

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

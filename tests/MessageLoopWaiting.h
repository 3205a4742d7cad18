#pragma once

// Waiting for what the message loop brings about: for a condition, with a
// deadline, rather than for a fixed time that a loaded machine may overrun.

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace ovelle::testtools
{

// Far beyond what a loaded machine needs, so that only a fault runs into it;
// the wait then ends and the caller reports what it sees instead of hanging.
constexpr int messageLoopDeadlineMs = 30000;

// Runs the message loop in short turns until the condition holds or the
// deadline has passed, and says whether it holds.
inline bool runMessageLoopUntil (const std::function<bool()>& condition,
                                 int deadlineMs = messageLoopDeadlineMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// Runs the message loop until every message posted before the call has been
// handled: a triggered click, a notification sent for a later turn, what a
// closed window left for later. The loop handles messages in the order they
// were posted, so a message of its own marks the point.
inline bool deliverPostedMessages (int deadlineMs = messageLoopDeadlineMs)
{
    // Shared, so that the flag outlives this call if the deadline comes first.
    const auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([&] { return *delivered; }, deadlineMs);
}

} // namespace ovelle::testtools

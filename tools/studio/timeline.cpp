#include "timeline.h"

static void moveTo(Timeline *timeline, double at)
{
    timeline->at = at < 0.0 ? 0.0 : at;
}

static TimelineEvent toggleLoop(Timeline *timeline)
{
    if (timeline->looping) {
        timeline->looping = false;
        return TimelineEvent::loopOff;
    }
    if (timeline->markStart < 0.0 || timeline->markEnd <= timeline->markStart) {
        return TimelineEvent::noSection;
    }
    timeline->looping = true;
    if (timeline->at < timeline->markStart || timeline->at >= timeline->markEnd) {
        timeline->at = timeline->markStart;
    }
    return TimelineEvent::loopOn;
}

TimelineEvent timelineKey(Timeline *timeline, TimelineKey key, bool large)
{
    switch (key) {
    case TimelineKey::pause:
        timeline->paused = !timeline->paused;
        return timeline->paused ? TimelineEvent::paused : TimelineEvent::resumed;
    case TimelineKey::back:
        moveTo(timeline, timeline->at - (large ? 10.0 : 1.0));
        return TimelineEvent::moved;
    case TimelineKey::forward:
        moveTo(timeline, timeline->at + (large ? 10.0 : 1.0));
        return TimelineEvent::moved;
    case TimelineKey::frameBack:
    case TimelineKey::frameForward:
        // Stepping a running picture would be lost in its own motion.
        if (!timeline->paused) {
            return TimelineEvent::none;
        }
        moveTo(timeline, timeline->at + (key == TimelineKey::frameBack ? -timelineFrame : timelineFrame));
        return TimelineEvent::moved;
    case TimelineKey::home:
        moveTo(timeline, 0.0);
        return TimelineEvent::moved;
    case TimelineKey::markStart:
        timeline->markStart = timeline->at;
        // A start after the end begins a new section.
        if (timeline->markEnd <= timeline->markStart) {
            timeline->markEnd = -1.0;
            timeline->looping = false;
        }
        return TimelineEvent::markedStart;
    case TimelineKey::markEnd:
        if (timeline->at <= timeline->markStart) {
            return TimelineEvent::noSection;
        }
        timeline->markEnd = timeline->at;
        return TimelineEvent::markedEnd;
    case TimelineKey::loop:
        return toggleLoop(timeline);
    }
    return TimelineEvent::none;
}

bool timelineAdvance(Timeline *timeline, double seconds)
{
    if (timeline->paused) {
        return false;
    }
    timeline->at += seconds;
    if (timeline->looping && timeline->at >= timeline->markEnd) {
        timeline->at = timeline->markStart;
        return true;
    }
    return false;
}

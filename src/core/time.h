#pragma once

// The time model in one include: instants and zones, stored and service
// timestamps, the user's days, and the abortable sleep.
//
//  - core/zone.h         Zone, isValidZone, defaultTimeZone, listZoneNames
//  - core/instant.h      Instant: conversions, calendar steps, formatting
//  - core/service_time.h toStoredTime, fromStoredTime, parseServiceTime
//  - core/day_window.h   day starts and windows, activity days, day arguments
//  - core/sleep.h        sleep(ms, stop_token)
//  - core/clock.h        currentTime, setClock: the "now" every call reads

#include "core/clock.h"
#include "core/day_window.h"
#include "core/instant.h"
#include "core/service_time.h"
#include "core/sleep.h"
#include "core/zone.h"

// The filter graph on Linux: media types, filters, the graph, media control
// and the capture graph builder.
#pragma once

#include <platform/dshow/clock.h>
#include <platform/dshow/events.h>
#include <platform/dshow/filter.h>
#include <platform/dshow/graph.h>
#include <platform/dshow/media_types.h>
#include <platform/dshow/pin.h>
#include <platform/dshow/registration.h>
#include <platform/dshow/results.h>
#include <platform/dshow/samples.h>
#include <platform/dshow/seeking.h>
#include <platform/filters/test_pattern_source.h>

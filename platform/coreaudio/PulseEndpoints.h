#pragma once
// How the PulseAudio server's sinks and sources become endpoints: every sink is a render
// endpoint (id = sink name, friendly name = description), every source that is not a sink's
// monitor is a capture endpoint, and the loopback of a render endpoint records the monitor of
// its sink. The default sink and default source are the defaults; a monitor as the default
// source means there is no default capture endpoint.

#include "platform/coreaudio/CoreAudio.h"

#include <pulse/pulseaudio.h>

#include <string>
#include <vector>

namespace kestal::coreaudio::pulse
{
/** A sink or a source as the server describes it. */
struct DeviceInfo
{
    std::string name;
    std::string description;
    std::string monitorSourceName; // sinks: the source that records what the sink plays
    bool isMonitor = false;        // sources: the monitor of a sink
    pa_sample_spec sampleFormat{};
    pa_channel_map map{};
};

struct ServerDevices
{
    std::string defaultSink;
    std::string defaultSource;
    std::vector<DeviceInfo> sinks;
    std::vector<DeviceInfo> sources;
};

struct EndpointEntry
{
    std::string id;
    std::string friendlyName;
    DataFlow flow;
};

/** The sinks, then the sources that are not monitors, in the server's order. */
std::vector<EndpointEntry> listEndpoints(const ServerDevices& devices);

/** The default sink's name, or the default source's when it is a listed non-monitor source;
    "" otherwise. */
std::string defaultEndpointId(const ServerDevices& devices, DataFlow flow);
} // namespace kestal::coreaudio::pulse

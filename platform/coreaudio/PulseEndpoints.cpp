#include "platform/coreaudio/PulseEndpoints.h"

#include "platform/coreaudio/PulseAudioClient.h"
#include "platform/coreaudio/PulseConnection.h"

#include <algorithm>

namespace kestal::coreaudio::pulse
{
std::vector<EndpointEntry> listEndpoints(const ServerDevices& devices)
{
    std::vector<EndpointEntry> endpoints;
    for (const auto& sink : devices.sinks)
        endpoints.push_back({sink.name, sink.description, DataFlow::render});
    for (const auto& source : devices.sources)
        if (!source.isMonitor)
            endpoints.push_back({source.name, source.description, DataFlow::capture});
    return endpoints;
}

std::string defaultEndpointId(const ServerDevices& devices, DataFlow flow)
{
    const auto& name = flow == DataFlow::render ? devices.defaultSink : devices.defaultSource;
    for (const auto& endpoint : listEndpoints(devices))
        if (endpoint.flow == flow && endpoint.id == name)
            return name;
    return {};
}

namespace
{
struct Query
{
    Connection& connection;
    std::vector<DeviceInfo> devices;
    std::string defaultSink;
    std::string defaultSource;
};

template <typename Info>
DeviceInfo describe(const Info& info)
{
    DeviceInfo device;
    device.name = info.name != nullptr ? info.name : "";
    device.description = info.description != nullptr ? info.description : "";
    device.sampleFormat = info.sample_spec;
    device.map = info.channel_map;
    return device;
}

void collectSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (eol == 0 && info != nullptr)
    {
        auto device = describe(*info);
        device.monitorSourceName = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
        query->devices.push_back(device);
    }
    query->connection.wake();
}

void collectSource(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (eol == 0 && info != nullptr)
    {
        auto device = describe(*info);
        device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        query->devices.push_back(device);
    }
    query->connection.wake();
}

void collectDefaults(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (info != nullptr)
    {
        query->defaultSink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        query->defaultSource = info->default_source_name != nullptr ? info->default_source_name : "";
    }
    query->connection.wake();
}

/** Lock held. */
bool readServerDevices(Connection& connection, ServerDevices& devices)
{
    Query defaults{connection, {}, {}, {}};
    Query sinks{connection, {}, {}, {}};
    Query sources{connection, {}, {}, {}};
    auto* ctx = connection.context();
    if (!connection.complete(pa_context_get_server_info(ctx, collectDefaults, &defaults))
        || !connection.complete(pa_context_get_sink_info_list(ctx, collectSink, &sinks))
        || !connection.complete(pa_context_get_source_info_list(ctx, collectSource, &sources)))
        return false;
    devices = {defaults.defaultSink, defaults.defaultSource, std::move(sinks.devices), std::move(sources.devices)};
    return true;
}

/** Lock held: the sink or source of that name as it is now, or false when it is gone. */
bool readDevice(Connection& connection, const std::string& name, DataFlow flow, DeviceInfo& device)
{
    Query query{connection, {}, {}, {}};
    auto* ctx = connection.context();
    auto* operation = flow == DataFlow::render
                          ? pa_context_get_sink_info_by_name(ctx, name.c_str(), collectSink, &query)
                          : pa_context_get_source_info_by_name(ctx, name.c_str(), collectSource, &query);
    if (!connection.complete(operation) || query.devices.size() != 1)
        return false;
    device = query.devices.front();
    return flow == DataFlow::render || !device.isMonitor;
}

class PulseEndpoint final : public Endpoint
{
public:
    PulseEndpoint(std::shared_ptr<Connection> c, EndpointEntry e) : connection(std::move(c)), entry(std::move(e)) {}

    std::string getId() const override { return entry.id; }
    std::string getFriendlyName() const override { return entry.friendlyName; }
    DataFlow getDataFlow() const override { return entry.flow; }

    std::unique_ptr<AudioClient> activate() override
    {
        DeviceInfo device;
        {
            Connection::Lock lock(*connection);
            if (!connection->isReady() || !readDevice(*connection, entry.id, entry.flow, device))
                return nullptr;
        }
        return std::make_unique<PulseAudioClient>(connection, entry.flow, device);
    }

private:
    std::shared_ptr<Connection> connection;
    EndpointEntry entry;
};

class PulseDeviceEnumerator final : public DeviceEnumerator
{
public:
    explicit PulseDeviceEnumerator(std::shared_ptr<Connection> c) : connection(std::move(c)) {}

    std::string getDefaultAudioEndpoint(DataFlow flow) override
    {
        ServerDevices devices;
        return read(devices) ? defaultEndpointId(devices, flow) : std::string();
    }

    std::vector<std::shared_ptr<Endpoint>> enumerateAudioEndpoints() override
    {
        std::vector<std::shared_ptr<Endpoint>> endpoints;
        ServerDevices devices;
        if (read(devices))
            for (auto& entry : listEndpoints(devices))
                endpoints.push_back(std::make_shared<PulseEndpoint>(connection, std::move(entry)));
        return endpoints;
    }

private:
    bool read(ServerDevices& devices)
    {
        Connection::Lock lock(*connection);
        return connection->isReady() && readServerDevices(*connection, devices);
    }

    std::shared_ptr<Connection> connection;
};
} // namespace
} // namespace kestal::coreaudio::pulse

namespace kestal::coreaudio
{
std::unique_ptr<DeviceEnumerator> createDeviceEnumerator()
{
    auto connection = pulse::Connection::shared();
    if (connection == nullptr)
        return nullptr;
    return std::make_unique<pulse::PulseDeviceEnumerator>(std::move(connection));
}

ServerState querySoundServer()
{
    ServerState state = ServerState::answers;
    pulse::Connection::shared(state);
    return state;
}
} // namespace kestal::coreaudio

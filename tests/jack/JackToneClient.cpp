// A JACK client for the tests: one output port per argument, each playing a known signal at a
// known level, until it is stopped or its server goes away.
//
//   kestal-jack-tone CLIENT KIND:LEVEL...
//
// KIND is "ramp" (a sawtooth of 1021 steps from 0 up to LEVEL·1020/1021: each sample tells
// its position in the stream, so a reader can prove that no sample was lost or repeated) or
// "sine" (1 kHz at 48 kHz, peak LEVEL). Ports are named out_1, out_2, ... in argument order.
// The client prints "ready" once it is active.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int rampSteps = 1021; // prime: no period or block length divides it
constexpr double sineHz = 1000.0;
constexpr double pi = 3.14159265358979323846;

struct Port
{
    jack_port_t* port = nullptr;
    bool ramp = true;
    float level = 0.0f;
};

struct Client
{
    std::vector<Port> ports;
    unsigned long position = 0; // samples played since activation
    double sampleRate = 48000.0;
};

std::atomic<bool> serverGone{false};

void onShutdown(void*)
{
    serverGone = true;
}

/** Returns when the server has gone, or at most a second after a stop request. The test script
    signals the server and its clients at the same moment: a client that left at once would have
    the stopping server write to a closed connection and die of SIGPIPE, which leaves the server
    in JACK's machine-wide registry for good. Staying until the server has said goodbye avoids
    that; alone, the client leaves after the second. */
void waitForTheEnd(const sigset_t& stopSignals)
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    while (!serverGone && (!deadline || Clock::now() < *deadline))
    {
        const timespec tick{0, 20 * 1000 * 1000};
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0 && !deadline)
            deadline = Clock::now() + std::chrono::seconds(1);
    }
}

float sampleOf(const Port& port, unsigned long n, double sampleRate)
{
    if (port.ramp)
        return port.level * static_cast<float>(n % rampSteps) / static_cast<float>(rampSteps);
    const double cycles = std::fmod(static_cast<double>(n) * sineHz / sampleRate, 1.0);
    return port.level * static_cast<float>(std::sin(2.0 * pi * cycles));
}

int process(jack_nframes_t frames, void* arg)
{
    auto& client = *static_cast<Client*>(arg);
    for (const Port& port : client.ports)
    {
        auto* out = static_cast<float*>(jack_port_get_buffer(port.port, frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = sampleOf(port, client.position + i, client.sampleRate);
    }
    client.position += frames;
    return 0;
}

bool parsePort(const char* argument, Port& port)
{
    const char* colon = std::strchr(argument, ':');
    if (colon == nullptr)
        return false;
    const std::string kind(argument, colon);
    if (kind != "ramp" && kind != "sine")
        return false;
    port.ramp = kind == "ramp";
    char* end = nullptr;
    port.level = std::strtof(colon + 1, &end);
    return end != colon + 1 && *end == '\0';
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s CLIENT ramp|sine:LEVEL...\n", argv[0]);
        return 2;
    }

    Client client;
    client.ports.resize(static_cast<size_t>(argc - 2));
    for (int i = 2; i < argc; ++i)
        if (!parsePort(argv[i], client.ports[static_cast<size_t>(i - 2)]))
        {
            std::fprintf(stderr, "bad port: %s\n", argv[i]);
            return 2;
        }

    // Stop requests are taken by sigtimedwait below; blocked here, before libjack starts any
    // thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    jack_status_t status{};
    jack_client_t* jack = jack_client_open(argv[1], static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                                           &status);
    if (jack == nullptr)
    {
        std::fprintf(stderr, "cannot open JACK client %s (status 0x%x)\n", argv[1], static_cast<unsigned>(status));
        return 1;
    }
    client.sampleRate = jack_get_sample_rate(jack);

    for (size_t i = 0; i < client.ports.size(); ++i)
    {
        const std::string name = "out_" + std::to_string(i + 1);
        client.ports[i].port = jack_port_register(jack, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (client.ports[i].port == nullptr)
        {
            std::fprintf(stderr, "cannot register %s\n", name.c_str());
            jack_client_close(jack);
            return 1;
        }
    }

    jack_on_shutdown(jack, onShutdown, nullptr);
    jack_set_process_callback(jack, process, &client);
    if (jack_activate(jack) != 0)
    {
        std::fprintf(stderr, "cannot activate\n");
        jack_client_close(jack);
        return 1;
    }

    std::printf("ready\n");
    std::fflush(stdout);
    waitForTheEnd(stopSignals);

    // Gone without closing: a server that is stopping may never answer a close, and a server
    // that runs on removes a client whose connection has ended.
    _exit(0);
}

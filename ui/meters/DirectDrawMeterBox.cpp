#include "ui/meters/DirectDrawMeterBox.h"

#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"
#include "platform/display/MeterWindow.h"

#include <chrono>

/** Tells the box when the owner's native window changes: JUCE re-creates it (setAlwaysOnTop,
    a new title bar) and the child window dies with the old one. */
class DirectDrawMeterBox::PeerWatcher : public juce::ComponentMovementWatcher
{
public:
    PeerWatcher(DirectDrawMeterBox& b) : juce::ComponentMovementWatcher(&b.owner), box(b) {}

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentPeerChanged() override { box.peerChanged(); }
    void componentMovedOrResized(bool, bool) override {}
    void componentVisibilityChanged() override {}

private:
    DirectDrawMeterBox& box;
};

namespace
{
// Frames closer together than this: the engine is metering.
constexpr std::chrono::milliseconds metering{30};
} // namespace

/** The drawing thread's own state. */
struct DirectDrawMeterBox::Drawing
{
    explicit Drawing(MeterWindow& w) : window(w) {}

    MeterWindow& window;
    std::unique_ptr<DirectDrawDevice> device;
    unsigned long refusedParent = 0; // a parent under which no window could be made
    bool presentWhole = true;
    FramePictures screen;
    struct BufferState
    {
        bool needsComposition = true;
        FramePictures pictures;
    };
    BufferState buffers[2];
    MeterReadings readings;
    std::vector<PixelRect> changed;

    // After a new layout, window or format every buffer and the screen must be drawn whole.
    void invalidate()
    {
        for (auto& b : buffers)
            b = BufferState{};
        screen = FramePictures{};
        presentWhole = true;
    }
};

DirectDrawMeterBox::DirectDrawMeterBox(juce::Component& ownerComponent, Processor* p, Settings* s)
    : MeterBox(p, s), juce::Thread("DirectDrawMeterBox"), owner(ownerComponent)
{
    peerWatcher = std::make_unique<PeerWatcher>(*this);
    {
        std::lock_guard<std::mutex> guard(lock);
        wanted.parent = nativeParent();
    }
    if (!wakeSignal.isValid())
    {
        reportProblem("The meter display has no wake-up: the system refused an event descriptor.");
        return;
    }
    if (processor != nullptr)
        processor->setMeterDisplay(this);
    startThread();
}

DirectDrawMeterBox::~DirectDrawMeterBox()
{
    if (processor != nullptr)
        processor->removeMeterDisplay(this);
    peerWatcher.reset();
    signalThreadShouldExit();
    wakeSignal.raise();
    waitForThreadToExit(-1);
}

MeterLayout DirectDrawMeterBox::layout(juce::Rectangle<int> area, juce::Rectangle<int> windowArea, int orientation,
                                       int heightArgument, double scaleFactor) const
{
    MeterLayout l = MeterBox::layout(area, windowArea, orientation, heightArgument, scaleFactor);
    makeChannelsRelativeToArea(l.component);
    makeChannelsRelativeToArea(l.window);
    return l;
}

void DirectDrawMeterBox::setBounds(juce::Component& component, int x, int y, int width, int height, int orientation)
{
    if (width <= 0 || height <= 0)
        return;
    auto* top = component.getTopLevelComponent();
    const auto area = top->getLocalArea(&component, juce::Rectangle<int>(x, y, width, height));
    double scale = 1.0;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(top->getScreenPosition()))
        scale = display->scale;
    const auto windowArea = (area.toDouble() * scale).getSmallestIntegerContainer();

    // Everything for the new size is drawn apart, then handed over whole: the drawing thread
    // never sees a layout half made.
    laidOut = layout(area, windowArea, orientation, height, scale);
    auto device = std::make_unique<DirectDrawDevice>(laidOut);
    std::unique_ptr<DirectDrawDevice> notTaken;
    {
        std::lock_guard<std::mutex> guard(lock);
        notTaken = std::move(wanted.device);
        wanted.device = std::move(device);
        wanted.parent = nativeParent();
        wanted.visible = component.isVisible();
    }
    wake();
}

void DirectDrawMeterBox::showWindow(bool show)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        wanted.visible = show;
    }
    wake();
}

void DirectDrawMeterBox::clearMeters() {}

void DirectDrawMeterBox::wake()
{
    wakeSignal.raise();
}

juce::String DirectDrawMeterBox::getProblem() const
{
    std::lock_guard<std::mutex> guard(lock);
    return problem;
}

void DirectDrawMeterBox::reportProblem(const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (problem == juce::String(text))
            return;
        problem = text;
    }
    if (!text.empty())
        juce::Logger::outputDebugString(text);
}

unsigned long DirectDrawMeterBox::nativeParent() const
{
    if (auto* peer = owner.getPeer())
        return (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    return 0;
}

void DirectDrawMeterBox::peerChanged()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        wanted.parent = nativeParent();
    }
    wake();
}

//==============================================================================
// The drawing thread.

void DirectDrawMeterBox::run()
{
    // Linux keeps 15 characters of a thread's name and refuses longer ones whole.
    juce::Thread::setCurrentThreadName(getThreadName().substring(0, 15));
    std::string whyNot;
    const auto window = MeterWindow::open(whyNot);
    if (window == nullptr)
    {
        reportProblem(whyNot);
        return;
    }
    sharedMemory = window->usesSharedMemory();
    Drawing d(*window);
    d.changed.reserve(numMeters + 1);

    using Clock = std::chrono::steady_clock;
    auto lastFrame = Clock::now() - metering;
    while (!threadShouldExit())
    {
        const bool woken = wakeSignal.take();
        applyWanted(d);
        const auto events = window->processEvents();
        if (events.destroyed)
            applyWanted(d); // under the same parent if it still lives, else wait for the new one
        if (events.exposed)
            d.presentWhole = true;
        if (woken || d.presentWhole)
        {
            drawFrame(d);
            lastFrame = Clock::now();
        }
        windowId = window->windowId();
        xErrors = window->errorCount();
        sharedMemory = window->usesSharedMemory();

        // Xlib may hold events it read while drawing: handle them before sleeping. While frames
        // come every few milliseconds, the events the server sends meanwhile (mostly that it
        // has read a buffer) wait for the next frame rather than wake the thread once more
        // for every frame; once frames stop, any event wakes it at once.
        if (window->eventsQueued())
            continue;
        const auto sinceFrame = Clock::now() - lastFrame;
        if (sinceFrame < metering)
            wakeSignal.wait(-1, (int) std::chrono::ceil<std::chrono::milliseconds>(metering - sinceFrame).count());
        else
            wakeSignal.wait(window->connectionFd(), -1);
    }
    window->destroy();
    windowId = 0;
}

void DirectDrawMeterBox::applyWanted(Drawing& d)
{
    unsigned long parent;
    bool visible;
    std::unique_ptr<DirectDrawDevice> device;
    {
        std::lock_guard<std::mutex> guard(lock);
        parent = wanted.parent;
        visible = wanted.visible;
        device = std::move(wanted.device);
    }
    if (device != nullptr)
    {
        d.device = std::move(device);
        d.refusedParent = 0;
        d.invalidate();
    }
    if (d.device != nullptr)
        placeWindow(d, parent, visible);
}

void DirectDrawMeterBox::placeWindow(Drawing& d, unsigned long parent, bool visible)
{
    MeterWindow& window = d.window;
    const auto area = d.device->getLayout().windowArea;
    const PixelRect bounds{area.getX(), area.getY(), area.getWidth(), area.getHeight()};

    if (window.exists() && window.parentId() != parent)
        window.destroy();
    if (parent == 0)
        return;
    if (!window.exists() && parent != d.refusedParent)
    {
        std::string whyNot;
        if (!window.create(parent, bounds, whyNot))
        {
            // Tried once: the next parent JUCE gives (or the next layout) tries again. A parent
            // that is gone is no problem: JUCE is making a new one.
            d.refusedParent = parent;
            if (!whyNot.empty())
                reportProblem(whyNot);
            return;
        }
        reportProblem({});
        d.refusedParent = 0;
        d.invalidate();
    }
    if (!window.exists())
        return;
    window.place(bounds);
    if (d.device->getFormat() != window.format())
    {
        d.device->upload(window.format());
        d.invalidate();
    }
    window.setVisible(visible);
}

void DirectDrawMeterBox::drawFrame(Drawing& d)
{
    MeterWindow& window = d.window;
    if (d.device == nullptr || !window.isVisible())
        return;
    const auto buffer = window.acquireBuffer();
    if (!buffer)
        return;
    auto& state = d.buffers[buffer->index];
    if (buffer->fresh || state.needsComposition)
    {
        d.device->drawComposition(buffer->pixels);
        state.needsComposition = false;
        state.pictures.valid = false;
    }
    readMeters(d.readings);
    d.changed.clear();
    d.device->drawFrame(buffer->pixels, d.readings, state.pictures, d.screen, d.changed);
    if (d.presentWhole)
    {
        d.changed.assign(1, buffer->pixels.bounds());
        d.presentWhole = false;
    }
    window.present(*buffer, d.changed);
    ++framesDrawn;
}

void DirectDrawMeterBox::readMeters(MeterReadings& readings) const
{
    if (processor == nullptr)
        return;
    for (int m = 0; m < numMeters; ++m)
    {
        const Meter* meter = processor->getMeter(m);
        if (meter == nullptr)
            continue;
        auto& row = readings.meters[(size_t) m];
        for (int c = 0; c < kestal::maxChannels; ++c)
        {
            row.value[(size_t) c] = meter->getValue(c);
            row.peak[(size_t) c] = meter->getPeak(c);
            row.peak2[(size_t) c] = meter->getPeak2(c);
        }
    }
}

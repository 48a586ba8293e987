// The export pipeline. Each frame becomes a slot: the show's thread fills in what the frame shows
// (every object's active switch, sprite and tint: all a component can change), a worker draws it
// on its own painter and canvas and runs the sink's first pass, and, for sinks with a second pass
// (a GIF's changed rectangle and LZW), a worker runs that once the frame before has had its first.
// The show's thread writes finished slots from the front, in order. Each worker draws from its
// own copy of the scene, made from the same description and set to the frame's state, so it gets
// exactly the picture the live scene would give. One pipeline serves several passes in turn (a
// GIF's palette, then its frames), each worker keeping its painter, with a new encoder a pass.
#include "outputs/export_pipeline.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "picture/painter.hpp"
#include "picture/resample.hpp"
#include "system_memory.hpp"

namespace render {

namespace {

// What the painter reads of a scene that its components may change in a frame.
struct frame_state {
    struct object {
        engine::sprite sprite = nullptr;
        engine::color tint;
        bool active = false;
    };
    int build_index = 0;
    std::vector<object> objects;

    void take(const engine::scene& s) {
        build_index = s.build_index();
        objects.resize(s.objects().size());
        std::size_t i = 0;
        for (const engine::scene_object& o : s.objects()) {
            object& k = objects[i++];
            k.active = o.active();
            if (const engine::sprite_renderer* r = o.sprite_renderer()) {
                k.sprite = r->sprite();
                k.tint = r->tint();
            }
        }
    }
};

// A worker's copy of the scene never runs, so its load requests go nowhere.
struct no_host final : engine::scene_host {
    void request_load(int) override {}
};

// What one thread draws and encodes with; none of it is shared.
struct worker {
    painter paint;
    canvas target;
    std::unique_ptr<frame_encoder> encoder;
    no_host host;
    std::unique_ptr<engine::scene> copy;
    std::thread thread;

    worker(const engine::build& b, int width, int height, bool buttons) : paint(b), target(width, height) {
        paint.set_buttons_shown(buttons);
    }

    // The worker's copy of the scene, set to show `state`.
    const engine::scene& scene_for(const engine::build& b, const frame_state& state) {
        if (!copy || copy->build_index() != state.build_index) {
            copy.reset();
            const auto index = static_cast<std::size_t>(state.build_index);
            copy = std::make_unique<engine::scene>(b.scenes[index], state.build_index, host);
        }
        std::size_t i = 0;
        for (engine::scene_object& o : copy->objects()) {
            const frame_state::object& k = state.objects[i++];
            o.set_active(k.active);
            if (engine::sprite_renderer* r = o.sprite_renderer()) {
                r->set_sprite(k.sprite);
                r->set_tint(k.tint);
            }
        }
        return *copy;
    }
};

struct slot {
    std::int64_t seq = 0;
    frame_state state;
    std::unique_ptr<encoded_frame> frame;
    const encoded_frame* previous = nullptr;  // the frame before, for the second pass
    bool first_done = false;
    bool second_queued = false;
    bool done = false;
};

struct task {
    slot* s;
    bool second;
};

}  // namespace

struct export_pipeline::impl {
    const engine::build& build;
    frame_sink* sink = nullptr;  // of the pass under way
    bool two_pass = false;
    const std::size_t in_flight;

    std::mutex m;
    std::condition_variable work_ready, slot_done;
    // Every worker's painter resizes the same sprites to the same sizes on its first frames:
    // made once and copied to the others, one at a time, so the working memory of a resize (a
    // backdrop's takes several times its size) is needed once, not once per worker.
    detail::shared_resizes resizes;
    std::deque<slot> slots;  // in show order; the front is written next
    std::deque<task> tasks;
    std::int64_t front_seq = 0, next_seq = 0;
    std::vector<std::unique_ptr<encoded_frame>> spare;
    std::unique_ptr<encoded_frame> held;  // the last frame written: the next one's previous
    std::exception_ptr error;
    int busy = 0;  // workers running a task
    bool stopping = false;
    std::vector<std::unique_ptr<worker>> workers;
    std::unique_ptr<worker> solo;  // one job: everything on the caller's thread

    impl(const engine::build& b, int jobs) : build(b), in_flight(static_cast<std::size_t>(2 * jobs + 1)) {}

    std::unique_ptr<encoded_frame> fresh_frame() {
        if (spare.empty()) return std::make_unique<encoded_frame>();
        std::unique_ptr<encoded_frame> f = std::move(spare.back());
        spare.pop_back();
        return f;
    }

    void retire(std::unique_ptr<encoded_frame> written) {
        if (held) spare.push_back(std::move(held));
        held = std::move(written);
    }

    bool first_done(std::int64_t seq) const {
        if (seq < front_seq) return true;  // written already
        return slots[static_cast<std::size_t>(seq - front_seq)].first_done;
    }

    // Queues the second pass of `seq` once it and the frame before have had their first.
    void queue_second_if_ready(std::int64_t seq) {
        if (seq < front_seq || seq >= next_seq) return;
        slot& s = slots[static_cast<std::size_t>(seq - front_seq)];
        if (!s.first_done || s.second_queued || (seq > 0 && !first_done(seq - 1))) return;
        s.second_queued = true;
        tasks.push_back({&s, true});
        work_ready.notify_one();
    }

    void run(worker& w) {
        std::unique_lock lock(m);
        for (;;) {
            work_ready.wait(lock, [&] { return stopping || !tasks.empty(); });
            if (stopping) return;
            const task t = tasks.front();
            tasks.pop_front();
            ++busy;
            lock.unlock();
            std::exception_ptr failed;
            try {
                if (t.second) {
                    w.encoder->encode_after(t.s->previous, *t.s->frame);
                } else {
                    w.paint.draw(w.scene_for(build, t.s->state), w.target.view());
                    w.encoder->encode(w.target.view(), *t.s->frame);
                }
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            --busy;
            if (failed) {
                if (!error) error = failed;
            } else if (t.second || !two_pass) {
                t.s->done = true;
            } else {
                t.s->first_done = true;
                queue_second_if_ready(t.s->seq);
                queue_second_if_ready(t.s->seq + 1);
            }
            slot_done.notify_all();
        }
    }

    // Writes finished slots from the front; then, while `room` or more are in flight, waits for
    // the front one to finish and writes it too.
    void write_ready(std::unique_lock<std::mutex>& lock, std::size_t room) {
        for (;;) {
            if (error) std::rethrow_exception(error);
            if (!slots.empty() && slots.front().done) {
                std::unique_ptr<encoded_frame> f = std::move(slots.front().frame);
                slots.pop_front();
                ++front_seq;
                lock.unlock();
                try {
                    sink->write(*f);  // no worker writes this frame any more; the next may still read it
                } catch (...) {
                    // A worker may be reading it for the next frame's second pass: it is kept until
                    // the workers have stopped.
                    lock.lock();
                    retire(std::move(f));
                    throw;
                }
                lock.lock();
                retire(std::move(f));
                continue;
            }
            if (slots.size() < room) return;
            slot_done.wait(lock);
        }
    }

    void stop() {
        {
            const std::lock_guard lock(m);
            stopping = true;
        }
        work_ready.notify_all();
        for (auto& w : workers)
            if (w->thread.joinable()) w->thread.join();
    }
};

export_pipeline::export_pipeline(const engine::build& b, int width, int height, int jobs, bool buttons)
    : impl_(std::make_unique<impl>(b, std::max(1, jobs))) {
    impl& m = *impl_;
    // Buffers of a megabyte or more (a sprite being resized, a frame) go back to the system when
    // freed, not into each worker's own arena.
    detail::return_large_blocks();
    if (jobs <= 1) {
        m.solo = std::make_unique<worker>(b, width, height, buttons);
        return;
    }
    // The workers' painters and canvases are made side by side (a painter looks at
    // every sprite of the build once), then each worker starts on its own thread.
    m.workers.resize(static_cast<std::size_t>(jobs));
    {
        std::vector<std::exception_ptr> failed(m.workers.size());
        std::vector<std::thread> makers;
        const auto make = [&](std::size_t i) {
            try {
                m.workers[i] = std::make_unique<worker>(b, width, height, buttons);
            } catch (...) {
                failed[i] = std::current_exception();
            }
        };
        for (std::size_t i = 0; i < m.workers.size(); ++i) {
            try {
                makers.emplace_back(make, i);
            } catch (...) {
                make(i);  // no thread to spare: made here instead
            }
        }
        for (std::thread& t : makers) t.join();
        for (const std::exception_ptr& e : failed)
            if (e) std::rethrow_exception(e);
    }
    try {
        for (auto& w : m.workers) w->thread = std::thread([&m, &w = *w] { m.run(w); });
    } catch (...) {
        m.stop();
        throw;
    }
}

export_pipeline::~export_pipeline() {
    if (impl_) impl_->stop();
}

void export_pipeline::cancel() noexcept {
    impl& m = *impl_;
    std::unique_lock lock(m.m);
    if (!m.sink) return;
    m.tasks.clear();
    m.slot_done.wait(lock, [&] { return m.busy == 0; });
    // No worker reads a frame or an encoder now.
    m.slots.clear();
    m.held.reset();
    m.error = nullptr;
    if (m.solo) m.solo->encoder.reset();
    for (auto& w : m.workers) w->encoder.reset();
    m.sink = nullptr;
}

void export_pipeline::begin(frame_sink& sink) {
    impl& m = *impl_;
    finish();
    // Every worker is idle now: nothing of the last pass is in flight.
    const std::lock_guard lock(m.m);
    m.sink = &sink;
    m.two_pass = sink.two_pass();
    if (m.held) m.spare.push_back(std::move(m.held));  // a new file's first frame has none before it
    m.front_seq = m.next_seq = 0;
    if (m.solo) m.solo->encoder = sink.make_encoder();
    for (auto& w : m.workers) w->encoder = sink.make_encoder();
}

void export_pipeline::add(const engine::scene& s, std::int64_t number) {
    impl& m = *impl_;
    if (!m.sink) throw std::logic_error("export_pipeline::add() outside a pass: call begin() first");
    if (m.solo) {
        // One job: drawn from the live scene, both passes here, written at once.
        worker& w = *m.solo;
        std::unique_ptr<encoded_frame> f = m.fresh_frame();
        f->number = number;
        w.paint.draw(s, w.target.view());
        w.encoder->encode(w.target.view(), *f);
        if (m.two_pass) w.encoder->encode_after(m.held.get(), *f);
        m.sink->write(*f);
        m.retire(std::move(f));
        return;
    }
    std::unique_lock lock(m.m);
    m.write_ready(lock, m.in_flight);
    slot& k = m.slots.emplace_back();
    k.seq = m.next_seq++;
    k.state.take(s);
    k.frame = m.fresh_frame();
    k.frame->number = number;
    if (m.slots.size() >= 2)
        k.previous = m.slots[m.slots.size() - 2].frame.get();
    else
        k.previous = m.held.get();
    m.tasks.push_back({&k, false});
    m.work_ready.notify_one();
    m.write_ready(lock, std::numeric_limits<std::size_t>::max());  // only what is finished already
}

void export_pipeline::finish() {
    impl& m = *impl_;
    std::unique_lock lock(m.m);
    if (!m.sink) return;  // no pass under way
    if (!m.solo) m.write_ready(lock, 1);
    // The pass's encoders end here, on this thread, so whatever they hold reaches their sink before
    // the caller finishes it.
    const auto end = [](std::unique_ptr<frame_encoder>& e) {
        e->finish();
        e.reset();
    };
    if (m.solo) end(m.solo->encoder);
    for (auto& w : m.workers) end(w->encoder);
    m.sink = nullptr;
}

}  // namespace render

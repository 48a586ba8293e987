// Passing changes on to the other players. Each peer's thread keeps one connection, tells the
// peer this player is there until it has heard it (again every few seconds while it is away), and
// sends what is queued for it in order; a message the peer could not take in time is dropped,
// since the frame it was set for would be gone by a retry.
#include "control/peers.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include "control/server.hpp"

namespace control {

struct peers::peer {
    std::string host;
    int port = 0;
    bool announce = false;  // tells the peer it is there (a peer given on the command line)
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::string, std::string>> queue;  // action, body
    bool stopping = false;
    std::thread thread;

    std::string name() const {
        return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
    void run(const peer_options& opt);
};

namespace {

// One POST to a peer; its status, or -1 when it could not be reached.
int post(httplib::Client& c, const std::string& path, const std::string& body) {
    const httplib::Result r = c.Post(path, body, "application/json");
    return r ? r->status : -1;
}

}  // namespace

void peers::peer::run(const peer_options& opt) {
    httplib::Client client(host, port);
    client.set_connection_timeout(0, 300'000);
    client.set_read_timeout(1, 0);
    client.set_write_timeout(1, 0);
    client.set_keep_alive(true);
    if (!opt.token.empty()) client.set_bearer_token_auth(opt.token);
    client.set_default_headers({{peer_header, std::to_string(opt.own_port)}});
    bool heard = !announce;
    int last_status = 200;
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (queue.empty() && heard) wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) break;
        std::deque<std::pair<std::string, std::string>> sending;
        sending.swap(queue);
        lock.unlock();
        if (!heard) heard = post(client, "/api/peer", "{}") == 200;
        for (const auto& [action, body] : sending) {
            const int status = post(client, "/api/" + action, body);
            if (opt.log && status != 200 && status != 202 && status != last_status)
                std::fprintf(opt.log, "lightshow: peer %s did not take /api/%s: %s\n", name().c_str(), action.c_str(),
                             status < 0 ? "not reached" : ("HTTP " + std::to_string(status)).c_str());
            last_status = status;
            if (status < 0 && announce) heard = false;  // it may have started again, and forgotten us
        }
        lock.lock();
        if (!heard && queue.empty() && !stopping) wake.wait_for(lock, std::chrono::seconds(2));
    }
}

peers::peers(peer_options o) : opt_(std::move(o)) {
    for (const std::string& text : opt_.given) {
        std::string host;
        int port = 8080;
        if (const std::string why = parse_address(text, host, port); !why.empty() || host.empty() || port == 0)
            throw setup_error("--peer " + text + ": " + (why.empty() ? "expected HOST:PORT" : why));
        add(host, port, true);
    }
}

peers::~peers() {
    for (const auto& p : all_) {
        {
            std::lock_guard lock(p->mutex);
            p->stopping = true;
        }
        p->wake.notify_one();
        p->thread.join();
    }
}

void peers::add(const std::string& host, int port, bool announce) {
    auto p = std::make_unique<peer>();
    p->host = host;
    p->port = port;
    p->announce = announce;
    peer* raw = p.get();
    all_.push_back(std::move(p));
    raw->thread = std::thread([this, raw] { raw->run(opt_); });
    if (opt_.log) std::fprintf(opt_.log, "lightshow: peer %s\n", raw->name().c_str());
}

bool peers::learn(const std::string& host, int port) {
    std::lock_guard lock(mutex_);
    for (const auto& p : all_)
        if (p->port == port && (p->host == host || (is_loopback(p->host) && is_loopback(host)))) return false;
    if (all_.size() >= max_peers) return false;
    add(host, port, false);
    return true;
}

void peers::send(const std::string& action, const std::string& body) {
    std::lock_guard lock(mutex_);
    for (const auto& p : all_) {
        {
            std::lock_guard q(p->mutex);
            if (p->queue.size() < 64) p->queue.emplace_back(action, body);
        }
        p->wake.notify_one();
    }
}

bool peers::empty() const {
    std::lock_guard lock(mutex_);
    return all_.empty();
}

std::vector<std::string> peers::known() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& p : all_) names.push_back(p->name());
    return names;
}

}  // namespace control

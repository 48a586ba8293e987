// The HTTP side of the control interface, on the HTTP library's own thread pool. Every request
// passes the guard first (rate, host, origin, token), then its route: the state, a command (checked
// whole, then queued for the show), the event stream, or a file of the web page.
#include "control/server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <unordered_map>

#include "control/peers.hpp"

namespace control {
namespace {

constexpr const char* json_type = "application/json";
constexpr const char* cookie_name = "lightshow_token";

void reply_error(httplib::Response& res, int status, const std::string& field, const std::string& message) {
    nlohmann::json j = {{"error", message}};
    if (!field.empty()) j["field"] = field;
    res.status = status;
    // A message may quote what was sent, which need not be UTF-8.
    res.set_content(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), json_type);
}

// Requests a second per client address, as a token bucket: a burst at once, then the rate.
class rate_limiter {
public:
    rate_limiter(double rate, double burst) : rate_(rate), burst_(burst) {}
    bool allow(const std::string& who) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (buckets_.size() >= 1024 && !buckets_.count(who)) forget_idle(now);
        auto [it, fresh] = buckets_.try_emplace(who, bucket{burst_, now});
        bucket& b = it->second;
        b.tokens = std::min(burst_, b.tokens + rate_ * std::chrono::duration<double>(now - b.last).count());
        b.last = now;
        if (b.tokens < 1.0) return false;
        b.tokens -= 1.0;
        return true;
    }

private:
    struct bucket {
        double tokens;
        std::chrono::steady_clock::time_point last;
    };
    void forget_idle(std::chrono::steady_clock::time_point now) {
        std::erase_if(buckets_, [&](const auto& kv) { return now - kv.second.last > std::chrono::seconds(10); });
        if (buckets_.size() >= 1024) buckets_.clear();  // a flood from many addresses: start afresh
    }
    double rate_, burst_;
    std::mutex mutex_;
    std::unordered_map<std::string, bucket> buckets_;
};

// The host part of a Host header ("127.0.0.1:8080", "[::1]:8080", "localhost").
std::string host_of(const std::string& header) {
    if (!header.empty() && header.front() == '[') return header.substr(1, header.find(']') - 1);
    return header.substr(0, header.find(':'));
}

// The value of cookie `name` in a Cookie header, or "".
std::string cookie_of(const std::string& header, std::string_view name) {
    std::size_t at = 0;
    while (at < header.size()) {
        const std::size_t end = std::min(header.find(';', at), header.size());
        std::string_view part = std::string_view(header).substr(at, end - at);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

}  // namespace

struct server::impl {
    impl(channel& c, server_options o) : ch(c), opt(std::move(o)), limiter(opt.rate, opt.burst) {}

    channel& ch;
    server_options opt;
    rate_limiter limiter;
    httplib::Server http;
    std::atomic<int> streams{0};
    std::unique_ptr<peers> peer_set;  // with sync_clock: the players a change is passed on to

    using outcome = httplib::Server::HandlerResponse;
    outcome guard(const httplib::Request& req, httplib::Response& res);
    void routes();
    void post_command(const httplib::Request& req, httplib::Response& res);
    void post_peer(const httplib::Request& req, httplib::Response& res);
    bool learn_from(const httplib::Request& req);
    void pass_on(const httplib::Request& req, command& cmd);
    void pass_on(command& cmd);
    void events(httplib::Response& res);
};

// What every request passes before its route. A flood is slowed; without a token only loopback
// names may be asked for (a page elsewhere cannot reach the player by renaming itself 127.0.0.1);
// a command from another site's page is refused; with a token, it must come with the request.
server::impl::outcome server::impl::guard(const httplib::Request& req, httplib::Response& res) {
    if (!limiter.allow(req.remote_addr)) {
        res.set_header("Retry-After", "1");
        reply_error(res, 429, "", "too many requests from " + req.remote_addr + "; slow down");
        return outcome::Handled;
    }
    const std::string host = req.get_header_value("Host");
    if (opt.token.empty() && !is_loopback(host_of(host))) {
        reply_error(res, 403, "", "this player answers only to a loopback address, not \"" + host_of(host) + "\"");
        return outcome::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
        req.get_header_value("Origin") != "http://" + host) {
        reply_error(res, 403, "",
                    "a command from another site's page (" + req.get_header_value("Origin") + ") is not taken");
        return outcome::Handled;
    }
    if (opt.token.empty()) return outcome::Unhandled;
    std::string given;
    const std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) given = auth.substr(7);
    if (given.empty()) given = cookie_of(req.get_header_value("Cookie"), cookie_name);
    const bool in_url = given.empty() && req.has_param("token");
    if (in_url) given = req.get_param_value("token");
    if (!token_matches(opt.token, given)) {
        res.set_header("WWW-Authenticate", "Bearer");
        reply_error(res, 401, "", given.empty() ? "this player asks for its token" : "that is not this player's token");
        return outcome::Handled;
    }
    if (in_url) {  // the page's first load: the token moves into a cookie and out of the address
        res.set_header("Set-Cookie", std::string(cookie_name) + "=" + given + "; HttpOnly; SameSite=Strict; Path=/");
        res.set_header("Cache-Control", "no-store");
        res.set_redirect(req.path, 303);
        return outcome::Handled;
    }
    return outcome::Unhandled;
}

void server::impl::post_command(const httplib::Request& req, httplib::Response& res) {
    const std::string action = req.matches[1];
    const parsed p = parse_command(action, req.body, opt.scenes, opt.buttons);
    if (const refusal* r = std::get_if<refusal>(&p)) return reply_error(res, r->status, r->field, r->message);
    if (opt.sync_clock && std::holds_alternative<set_speed>(std::get<command>(p)))
        return reply_error(res, 409, "value", "the show follows the wall clock (--sync-clock): its speed is fixed");
    command cmd = std::get<command>(p);
    if (opt.sync_clock) pass_on(req, cmd);
    const std::uint64_t seq = ch.submit(cmd);
    if (seq == 0) return reply_error(res, 503, "", "the show has too many commands waiting; try again");
    if (!ch.wait_applied(seq, std::chrono::milliseconds(1000))) {
        res.status = 202;  // queued: the show takes it at its next frame
        res.set_content(nlohmann::json{{"queued", seq}}.dump(), json_type);
        return;
    }
    res.set_content(to_json(ch.state()), json_type);
}

// A player that names its port in the peer header is learnt as a peer at the address it came
// from (it passed the guard: with a token, it presented it). False when the header is amiss.
bool server::impl::learn_from(const httplib::Request& req) {
    const std::string text = req.get_header_value(peer_header);
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) return false;
    if (peer_set) peer_set->learn(req.remote_addr, port);
    return true;
}

// Under the wall clock, a scene change or click a remote asks for is set for a frame a little
// ahead and passed on to every peer, so that all of them carry it out on that frame. What a peer
// passed on is carried out as it came, and never passed on again.
void server::impl::pass_on(const httplib::Request& req, command& cmd) {
    if (req.has_header(peer_header)) {
        learn_from(req);
        return;
    }
    pass_on(cmd);
}

void server::impl::pass_on(command& cmd) {
    if (!opt.sync_clock || !peer_set || peer_set->empty()) return;
    const auto ahead = [&](auto& c) {
        if (c.at_frame == 0) {
            const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
            c.at_frame = std::max<std::int64_t>(0, (now - opt.epoch_ms) * 60 / 1000) + peer_lead_frames;
        }
        peer_set->send(std::is_same_v<std::decay_t<decltype(c)>, click> ? "click" : "scene", body_of(c));
    };
    if (auto* s = std::get_if<set_scene>(&cmd)) ahead(*s);
    if (auto* c = std::get_if<click>(&cmd)) ahead(*c);
}

void server::impl::post_peer(const httplib::Request& req, httplib::Response& res) {
    if (!peer_set)
        return reply_error(res, 409, "", "this player does not follow the wall clock (--sync-clock): it has no peers");
    if (!learn_from(req))
        return reply_error(res, 400, peer_header,
                           std::string("a peer names the port it listens on in the ") + peer_header + " header");
    res.set_content(nlohmann::json{{"peers", peer_set->known()}}.dump(), json_type);
}

// Server-sent events: the state at once, then each change; a comment every 15 s keeps the stream
// open through proxies and finds clients that went away.
void server::impl::events(httplib::Response& res) {
    if (streams.fetch_add(1) >= opt.max_streams) {
        streams.fetch_sub(1);
        return reply_error(res, 503, "", "too many event streams are open");
    }
    auto seen = std::make_shared<std::uint64_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](std::size_t, httplib::DataSink& sink) {
            show_state s;
            if (*seen == 0) {
                s = ch.state();
            } else if (!ch.wait_change(*seen, std::chrono::seconds(15), s)) {
                if (ch.stopping()) return false;
                static const std::string ping = ": still here\n\n";
                return sink.write(ping.data(), ping.size());
            }
            *seen = s.version;
            const std::string line = "data: " + to_json(s) + "\n\n";
            return sink.write(line.data(), line.size());
        },
        [this](bool) { streams.fetch_sub(1); });
}

void server::impl::routes() {
    http.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(to_json(ch.state()), json_type);
    });
    // The clock of this player, for a page that measures its offset to it (as NTP does).
    http.Get("/api/time", [](const httplib::Request&, httplib::Response& res) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const double ms = std::chrono::duration<double, std::milli>(now).count();
        res.set_header("Cache-Control", "no-store");
        res.set_content(nlohmann::json{{"receive_ms", ms}, {"transmit_ms", ms}}.dump(), json_type);
    });
    http.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { events(res); });
    http.Post("/api/peer", [this](const httplib::Request& req, httplib::Response& res) { post_peer(req, res); });
    http.Post(R"(/api/(\w+))", [this](const httplib::Request& req, httplib::Response& res) { post_command(req, res); });
    http.Get(R"(/api/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
        reply_error(res, 405, "", "/api/" + req.matches[1].str() + " takes POST with a JSON body");
    });
    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413)
            reply_error(res, 413, "", "a request body may be at most " + std::to_string(max_body) + " bytes");
        else if (res.status == 404)
            reply_error(res, 404, "", "nothing at " + req.path);
        else if (res.status == 400 && req.method == "POST" && !req.has_header("Content-Length"))
            reply_error(res, 400, "", "a POST needs its Content-Length: send {} for an action without fields");
        else
            reply_error(res, res.status, "",
                        "the request was not understood (HTTP " + std::to_string(res.status) + ")");
    });
}

server::server(channel& c, server_options o) : impl_(std::make_unique<impl>(c, std::move(o))) {
    impl& s = *impl_;
    const int threads = s.opt.threads;
    s.http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    s.http.set_payload_max_length(max_body);
    s.http.set_read_timeout(5, 0);  // a client that sends its request slowly is let go
    s.http.set_write_timeout(5, 0);
    s.http.set_keep_alive_timeout(5);
    s.http.set_keep_alive_max_count(100);
    s.http.set_pre_routing_handler(
        [&s](const httplib::Request& req, httplib::Response& res) { return s.guard(req, res); });
    if (s.opt.log)
        s.http.set_logger([&s](const httplib::Request& req, const httplib::Response& res) {
            // The path alone: a first load's query carries the token.
            std::fprintf(s.opt.log, "lightshow: control: %s %s %s %d\n", req.remote_addr.c_str(), req.method.c_str(),
                         req.path.c_str(), res.status);
        });
    s.routes();
    for (const auto& [ext, type] : {std::pair{"wasm", "application/wasm"},
                                    {"webmanifest", "application/manifest+json"},
                                    {"js", "text/javascript"},
                                    {"json", "application/json"}})
        s.http.set_file_extension_and_mimetype_mapping(ext, type);
    if (!s.opt.site.empty() && !s.http.set_mount_point("/", s.opt.site.string()))
        throw setup_error("the web page's folder " + s.opt.site.string() + " cannot be served");
    if (s.opt.port == 0) {
        port_ = s.http.bind_to_any_port(s.opt.host);
        if (port_ < 0) port_ = 0;
    } else if (s.http.bind_to_port(s.opt.host, s.opt.port)) {
        port_ = s.opt.port;
    }
    if (port_ == 0)
        throw std::runtime_error("cannot listen on " + s.opt.host + ":" + std::to_string(s.opt.port) +
                                 " (in use, or not an address of this machine)");
    if (s.opt.sync_clock)
        s.peer_set = std::make_unique<peers>(peer_options{s.opt.peers, s.opt.token, port_, s.opt.log});
    listener_ = std::thread([&s] { s.http.listen_after_bind(); });
}

server::~server() { stop(); }

void server::pass_on(command& cmd) { impl_->pass_on(cmd); }

void server::stop() {
    if (!listener_.joinable()) return;
    impl_->ch.stop();
    impl_->http.stop();
    listener_.join();
}

}  // namespace control

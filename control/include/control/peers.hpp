// The other players of a show run from the wall clock, to which this one passes on the scene
// changes and clicks its remotes ask for, each for a frame a little ahead, so that every player
// carries it out on the same frame. Each peer has a thread of its own: a slow or absent peer never
// holds up a remote's request, the show or another peer.
//
// A player tells each peer it was given that it is there (POST /api/peer), so that the peer
// learns it and passes its own remotes' changes back; both sides present the token they share, and
// a peer checks it as it checks any remote's. What a peer passed on is never passed on again.
//
//   control::peers p(options);           // starts telling the given peers
//   p.send("scene", body);               // to every peer known
//   p.learn("192.0.2.7", 8080);          // a peer that told us it is there
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace control {

// The header a player's requests to its peers carry: the port it listens on (a peer reaches it at
// the address the request came from, on that port).
inline constexpr const char* peer_header = "X-Lightshow-Peer";

// Frames ahead of the clock's frame a change passed on to peers is set for: half a second, room
// for a request across a home network and for a peer's next loop pass.
inline constexpr int peer_lead_frames = 30;

inline constexpr std::size_t max_peers = 32;

struct peer_options {
    std::vector<std::string> given;  // HOST:PORT of each peer from the command line
    std::string token;               // presented to each peer (the players share it), or none
    int own_port = 0;                // where this player listens (bound already), told to its peers
    std::FILE* log = nullptr;        // peers joining and refusing, when set: never the token
};

class peers {
public:
    explicit peers(peer_options o);  // throws setup_error naming a given peer's bad address
    ~peers();
    peers(const peers&) = delete;
    peers& operator=(const peers&) = delete;

    void send(const std::string& action, const std::string& body);  // to every peer, in the background
    bool learn(const std::string& host, int port);                  // false when known already or too many
    bool empty() const;
    std::vector<std::string> known() const;  // HOST:PORT of each

private:
    struct peer;
    void add(const std::string& host, int port, bool announce);
    peer_options opt_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<peer>> all_;
};

}  // namespace control

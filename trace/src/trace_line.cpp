// One frame of the show as `lightshow trace` writes it: every component's state and every sprite
// renderer's sprite and tint as one JSON line, floats in their shortest exact form. The program's
// trace and the web page's both write their lines with this.
#include "trace/trace_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "files/float_text.hpp"

namespace trace {

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char ch : s) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (ch < 0x20 || ch == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                    out += buf;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    out += '"';
}

namespace {

// The shortest decimal that reads back as the same 32-bit float.
void append_float(std::string& out, float f) {
    if (!std::isfinite(f)) {  // JSON has no spelling for these; a scene cannot produce them
        out += "null";
        return;
    }
    char buf[engine::float_text_capacity];
    out.append(buf, engine::write_float(buf, f));
}

void append_int(std::string& out, long long v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

// Writes each field a component traces as `,"key":value`, straight into the line.
class field_writer final : public engine::field_visitor {
public:
    explicit field_writer(std::string& out) : out_(out) {}
    void field(std::string_view key, engine::field_access, bool& v) override {
        start(key);
        out_ += v ? "true" : "false";
    }
    void field(std::string_view key, engine::field_access, std::int32_t& v) override {
        start(key);
        append_int(out_, v);
    }
    void field(std::string_view key, engine::field_access, std::span<float> v) override {
        start(key);
        out_ += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out_ += ',';
            append_float(out_, v[i]);
        }
        out_ += ']';
    }
    void field(std::string_view key, engine::field_access, engine::sprite_renderer*& v) override {
        start(key);
        if (v)
            append_json_string(out_, v->owner().name());
        else
            out_ += "null";
    }

private:
    void start(std::string_view key) {
        out_ += ",\"";
        out_ += key;
        out_ += "\":";
    }
    std::string& out_;
};

}  // namespace

namespace {

// One component as the trace shows it: its object, type, whether it is enabled, its traced fields
// and, for those that update each frame, the error that update gave (null when none).
void append_component(std::string& out, const std::string& object, engine::component& c) {
    out += "{\"object\":";
    append_json_string(out, object);
    out += ",\"type\":";
    append_json_string(out, c.type().name);
    out += ",\"enabled\":";
    out += c.enabled() ? "true" : "false";
    if (c.type().visit_traced) {
        field_writer fields(out);
        c.type().visit_traced(c, fields);
    }
    if (c.type().frame_update) {
        out += ",\"error\":";
        if (c.frame_error().empty())
            out += "null";
        else
            append_json_string(out, c.frame_error());
    }
    out += '}';
}

// One sprite renderer: its object, the sprite's path (null when it has none) and its tint.
void append_renderer(std::string& out, const std::string& object, const engine::sprite_renderer& r) {
    out += "{\"object\":";
    append_json_string(out, object);
    out += ",\"sprite\":";
    if (r.sprite())
        append_json_string(out, r.sprite()->path);
    else
        out += "null";
    out += ",\"color\":[";
    const engine::color& k = r.tint();
    append_float(out, k.r);
    out += ',';
    append_float(out, k.g);
    out += ',';
    append_float(out, k.b);
    out += ',';
    append_float(out, k.a);
    out += "]}";
}

}  // namespace

void append_frame(std::string& out, engine::world& w) {
    out += "{\"frame\":";
    append_int(out, w.frame());
    out += ",\"scene\":";
    append_int(out, w.scene_index());
    if (w.rotated_to() >= 0) {  // the frame whose end asked for the rotation's next scene
        out += ",\"rotate_to\":";
        append_int(out, w.rotated_to());
    }
    out += ",\"components\":[";
    bool first = true;
    for (auto& obj : w.current().objects()) {
        for (const auto& c : obj.components()) {
            if (!first) out += ',';
            first = false;
            append_component(out, obj.name(), *c);
        }
    }
    out += "],\"renderers\":[";
    first = true;
    for (auto& obj : w.current().objects()) {
        const engine::sprite_renderer* r = obj.sprite_renderer();
        if (!r) continue;
        if (!first) out += ',';
        first = false;
        append_renderer(out, obj.name(), *r);
    }
    out += "]}\n";
}

}  // namespace trace

// One frame of the show as `lightshow trace` writes it: every component's state and every sprite
// renderer's sprite and tint as one JSON line, floats in their shortest exact form. The program's
// trace and the web page's both write their lines with this.
#include "trace/trace_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/float_text.hpp"

namespace trace {
namespace {

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char ch : s) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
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

// Collects a component's fields by name, then writes those the trace shows in its fixed order.
class field_recorder final : public engine::field_visitor {
public:
    void field(std::string_view n, engine::field_access, bool& v) override { put(n, v ? "true" : "false"); }
    void field(std::string_view n, engine::field_access, std::int32_t& v) override {
        std::string s;
        append_int(s, v);
        put(n, s);
    }
    void field(std::string_view n, engine::field_access, std::span<float> v) override {
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) s += ',';
            append_float(s, v[i]);
        }
        s += ']';
        put(n, s);
    }
    void field(std::string_view n, engine::field_access, engine::sprite_renderer*& v) override {
        std::string s;
        if (v)
            append_json_string(s, v->owner().name());
        else
            s = "null";
        put(n, s);
    }

    // Writes `"key":value` for each traced field the component has, in trace order.
    void write(std::string& out) const {
        static constexpr std::pair<std::string_view, std::string_view> order[] = {
            {"b", "b"},
            {"b1", "b1"},
            {"btek", "btek"},
            {"bcift", "bcift"},
            {"numeroxhirot", "numeroxhirot"},
            {"numeroxhirotlart", "numeroxhirotlart"},
            {"numeroxhirottek", "numeroxhirottek"},
            {"numeroxhirotcift", "numeroxhirotcift"},
            {"numeroxhirotgjithsej", "numeroxhirotgjithsej"},
            {"c", "levels"},
            {"faded", "faded"},
            {"sprite", "sprite"},
        };
        for (const auto& [field, key] : order)
            for (const auto& [n, v] : values_)
                if (n == field) {
                    out += ",\"";
                    out += key;
                    out += "\":";
                    out += v;
                }
    }

private:
    void put(std::string_view n, std::string_view v) { values_.emplace_back(n, std::string(v)); }
    std::vector<std::pair<std::string_view, std::string>> values_;
};

}  // namespace

void append_frame(std::string& out, engine::world& w) {
    out += "{\"frame\":";
    append_int(out, w.frame());
    out += ",\"scene\":";
    append_int(out, w.scene_index());
    out += ",\"components\":[";
    bool first = true;
    for (auto& obj : w.current().objects()) {
        for (const auto& c : obj.components()) {
            if (!first) out += ',';
            first = false;
            out += "{\"object\":";
            append_json_string(out, obj.name());
            out += ",\"type\":";
            append_json_string(out, c->type().name);
            out += ",\"enabled\":";
            out += c->enabled() ? "true" : "false";
            if (c->type().visit_fields) {
                field_recorder rec;
                c->type().visit_fields(*c, rec);
                rec.write(out);
            }
            if (c->type().frame_update) {
                out += ",\"error\":";
                if (c->frame_error().empty())
                    out += "null";
                else
                    append_json_string(out, c->frame_error());
            }
            out += '}';
        }
    }
    out += "],\"renderers\":[";
    first = true;
    for (auto& obj : w.current().objects()) {
        const engine::sprite_renderer* r = obj.sprite_renderer();
        if (!r) continue;
        if (!first) out += ',';
        first = false;
        out += "{\"object\":";
        append_json_string(out, obj.name());
        out += ",\"sprite\":";
        if (r->sprite())
            append_json_string(out, r->sprite()->path);
        else
            out += "null";
        out += ",\"color\":[";
        const engine::color& k = r->tint();
        append_float(out, k.r);
        out += ',';
        append_float(out, k.g);
        out += ',';
        append_float(out, k.b);
        out += ',';
        append_float(out, k.a);
        out += "]}";
    }
    out += "]}\n";
}

}  // namespace trace

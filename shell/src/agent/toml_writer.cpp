/*
 * Turns a toml++ tree into text by walking it recursively, tables as sections and everything below
 * a plain key as inline values. The Writer appends to one buffer and notes the first failure
 * instead of stopping, so the two public functions must check its error before they hand out the
 * text. Both use the same quoting, so a string spelled alone matches one inside a document.
 */
#include "agent/toml_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "lib/text_utils.hpp"

namespace orbeline {
namespace {

// Anything else needs quotes: a.b written bare would be read as key b inside table a, and an empty
// key cannot be written bare at all.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// toml++ refuses values nested deeper than this when it reads; dotted keys inside an inline table
// build such depth without counting towards it, so a tree it read can still be too deep to write.
constexpr int kMaxNestedValues = TOML_MAX_NESTED_VALUES;

// Serves one document or one string; the buffer, error and depth are not reset between uses.
class Writer {
 public:
  std::string out;
  std::string error;  // the first failure; once set, the text is not used
  int depth = 0;      // of the value being written, counted as the reader counts it

  void basic_string(std::string_view s) { quoted(s); }

  // `path` is the header text so far, already quoted where needed, and empty for the root.
  // Sections do not raise `depth`, which counts inline nesting only.
  void section(const toml::table& t, const std::string& path) {
    bool has_plain = false;
    // A table holding only sub-tables needs no header, since theirs imply it: [a.b] alone also
    // creates a.
    for (const auto& [k, v] : t) has_plain = has_plain || !v.is_table();
    // The root needs no header; an empty table needs one or it would vanish.
    if (!path.empty() && (has_plain || t.empty())) {
      if (!out.empty()) out += '\n';
      out += '[';
      out += path;
      out += "]\n";
    }
    // toml::table keeps its keys in std::string order, which is byte order.
    for (const auto& [k, v] : t) {
      // Sub-tables wait for the second loop; a plain key written after a sub-table's header would
      // become part of that sub-table.
      if (v.is_table()) continue;
      key(k.str());
      out += " = ";
      if (const auto* a = v.as_array(); a && a->size() > 1) {
        out += "[\n";
        // This branch bypasses inline_value for the array itself, so the level is counted by hand
        // and elements get the same depth as in a one-line array.
        ++depth;
        for (const auto& e : *a) {
          out += "    ";
          inline_value(e);
          out += ",\n";
        }
        --depth;
        out += ']';
      } else {
        inline_value(v);
      }
      out += '\n';
    }
    for (const auto& [k, v] : t) {
      if (!v.is_table()) continue;
      std::string sub = path;
      if (!sub.empty()) sub += '.';
      // Quoted part by part: key "b.c" under a gives a."b.c", not three levels.
      key(sub, k.str());
      section(*v.as_table(), sub);
    }
  }

 private:
  void key(std::string_view k) { key(out, k); }
  void key(std::string& to, std::string_view k) {
    if (is_bare_key(k)) {
      to += k;
    } else {
      quoted(to, k);
    }
  }

  void quoted(std::string_view s) { quoted(out, s); }
  void quoted(std::string& to, std::string_view s) {
    if (!is_valid_utf8(s)) {
      if (error.empty()) error = "cannot write TOML: a string or key is not valid UTF-8";
      return;
    }
    to += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Unsigned, because where char is signed, bytes from 0x80 up would compare as below 0x20 and
      // be escaped.
      const auto c = static_cast<unsigned char>(s[i]);
      switch (c) {
        // `continue` goes on with the next byte of the string, past the escape code below the
        // switch.
        case '"': to += "\\\""; continue;
        case '\\': to += "\\\\"; continue;
        case '\b': to += "\\b"; continue;
        case '\t': to += "\\t"; continue;
        case '\n': to += "\\n"; continue;
        case '\f': to += "\\f"; continue;
        case '\r': to += "\\r"; continue;
        default: break;
      }
      unsigned code = 0;
      if (c < 0x20 || c == 0x7F) {
        code = c;
      } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
        code = static_cast<unsigned char>(s[i + 1]);  // C1 controls, U+0080 to U+009F
        ++i;
      } else {
        to += static_cast<char>(c);
        continue;
      }
      // Six characters and the closing null fit, as codes here stay below 0xA0.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", code);
      to += buf;
    }
    to += '"';
  }

  // The special values come first: to_chars would spell them without a point or an "e", and the
  // suffix below would turn inf into inf.0.
  void number(double v) {
    if (std::isnan(v)) {
      out += "nan";
    } else if (std::isinf(v)) {
      out += v < 0 ? "-inf" : "inf";
    } else {
      char buf[64];
      const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
      const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
      out += text;
      // 5000.0 must stay a float: readers ignore an integer where they expect a float.
      if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
    }
  }

  // Padded with zeros to the fixed widths TOML demands, so year 987 becomes 0987.
  void date(const toml::date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned{d.year}, unsigned{d.month}, unsigned{d.day});
    out += buf;
  }

  void time(const toml::time& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    out += buf;
    // 500000000 ns prints as .500000000 and is cut to .5. Zero is left out, so a nonzero digit
    // always stops the trimming before the point.
    if (t.nanosecond != 0) {
      std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(t.nanosecond));
      std::string_view frac(buf);
      while (frac.ends_with('0')) frac.remove_suffix(1);
      out += frac;
    }
  }

  void date_time(const toml::date_time& dt) {
    date(dt.date);
    out += 'T';
    time(dt.time);
    if (!dt.offset) return;  // a local date-time
    const int minutes = dt.offset->minutes;
    if (minutes == 0) {
      out += 'Z';
      return;
    }
    char buf[16];
    // The sign is printed apart from the hours, since -30 / 60 is 0 and would lose it: -30 gives
    // -00:30, -330 gives -05:30.
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
    out += buf;
  }

  // Array elements and inline table members come back through here, so the limit also bounds the
  // recursion. On failure nothing is written for the value, and the recorded error makes the whole
  // text void.
  void inline_value(const toml::node& v) {
    if (depth >= kMaxNestedValues) {
      if (error.empty()) error = fmt::format("cannot write TOML: values nested more than {} deep would not read back", kMaxNestedValues);
      return;
    }
    ++depth;
    write_value(v);
    --depth;
  }

  void write_value(const toml::node& v) {
    switch (v.type()) {
      case toml::node_type::string: quoted(v.as_string()->get()); break;
      case toml::node_type::integer: out += std::to_string(v.as_integer()->get()); break;
      case toml::node_type::floating_point: number(v.as_floating_point()->get()); break;
      case toml::node_type::boolean: out += v.as_boolean()->get() ? "true" : "false"; break;
      case toml::node_type::date: date(v.as_date()->get()); break;
      case toml::node_type::time: time(v.as_time()->get()); break;
      case toml::node_type::date_time: date_time(v.as_date_time()->get()); break;
      case toml::node_type::array: {
        out += '[';
        bool first = true;
        for (const auto& e : *v.as_array()) {
          if (!first) out += ", ";
          first = false;
          inline_value(e);
        }
        out += ']';
        break;
      }
      case toml::node_type::table: {
        // Reached only for tables inside arrays or other inline tables; section handles the rest.
        const auto& t = *v.as_table();
        if (t.empty()) {
          out += "{}";
          break;
        }
        out += "{ ";
        bool first = true;
        for (const auto& [k, e] : t) {
          if (!first) out += ", ";
          first = false;
          key(k.str());
          out += " = ";
          inline_value(e);
        }
        out += " }";
        break;
      }
      case toml::node_type::none:
        if (error.empty()) error = "cannot write TOML: a value has no kind";
        break;
    }
  }
};

}  // namespace

std::expected<std::string, std::string> write_toml(const toml::table& root) {
  Writer w;
  w.section(root, "");
  // A failed write leaves partial text in the buffer, so the error decides first.
  if (!w.error.empty()) return std::unexpected(std::move(w.error));
  return std::move(w.out);
}

std::expected<std::string, std::string> toml_basic_string(std::string_view text) {
  Writer w;
  w.basic_string(text);
  if (!w.error.empty()) return std::unexpected(std::move(w.error));
  return std::move(w.out);
}

}  // namespace orbeline

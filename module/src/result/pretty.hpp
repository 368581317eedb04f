// Calls on an IPython pretty printer, looked up by name on every call.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

namespace vantrel::detail {

class PrettyPrinter {
  public:
    explicit PrettyPrinter(nanobind::handle p) : p_(p) {}

    void Text(const std::string &text) const { p_.attr("text")(text); }
    // The printer's own separator.
    void Breakable() const { p_.attr("breakable")(); }
    void BreakableEmpty() const { p_.attr("breakable")(""); }
    // Opens a group of indent 4 and enters it; Close leaves it. A failure in
    // between propagates and leaves the group open.
    nanobind::object Open(const std::string &open, const std::string &close) const {
        nanobind::object group = p_.attr("group")(4, open, close);
        group.attr("__enter__")();
        return group;
    }
    static void Close(const nanobind::object &group) {
        group.attr("__exit__")(nanobind::none(), nanobind::none(), nanobind::none());
    }
    // "," then the printer's separator, between elements.
    void Comma() const {
        Text(",");
        Breakable();
    }
    // A member printed by its own _repr_pretty_.
    void Nested(nanobind::handle object) const { object.attr("_repr_pretty_")(p_, false); }
    nanobind::handle handle() const { return p_; }

  private:
    nanobind::handle p_;
};

}  // namespace vantrel::detail

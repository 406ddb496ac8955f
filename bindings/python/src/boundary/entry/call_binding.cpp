#include "boundary/entry/call_binding.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/ref.hpp"

namespace tarv::boundary {
namespace {

// A text built into a fixed buffer; what does not fit is cut off. Every text here is made of a
// callable's own names, which are short and fixed.
template <std::size_t N>
class TextBuffer {
 public:
  void append(const char* part) noexcept {
    const std::size_t room = N - 1 - length_;
    const std::size_t count = std::min(std::strlen(part), room);
    std::memcpy(text_ + length_, part, count);
    length_ += count;
    text_[length_] = '\0';
  }
  [[nodiscard]] const char* c_str() const noexcept { return text_; }

 private:
  char text_[N] = {};
  std::size_t length_ = 0;
};

using FullName = TextBuffer<128>;

// "Owner.name()" or "name()".
FullName full_name(const CallDescription& description) noexcept {
  FullName text;
  if (description.owner != nullptr) {
    text.append(description.owner);
    text.append(".");
  }
  text.append(description.name);
  text.append("()");
  return text;
}

PendingError too_many(const CallDescription& d, Py_ssize_t given) {
  return PendingError::type_error_formatted("%s takes %zd positional arguments but %zd were given",
                                            full_name(d).c_str(),
                                            static_cast<Py_ssize_t>(d.positional.size()), given);
}

PendingError multiple_values(const CallDescription& d, const char* keyword) {
  return PendingError::type_error_formatted("%s got multiple values for argument '%s'",
                                            full_name(d).c_str(), keyword);
}

PendingError unexpected_keyword(const CallDescription& d, Borrowed keyword) {
  // str() of the keyword can run Python code: its type may be a subclass of str.
  return PendingError::type_error_formatted("%s got an unexpected keyword argument '%S'",
                                            full_name(d).c_str(), keyword.get());
}

// Lists the positional parameters whose slots are empty: 'a' / 'a' and 'b' / 'a', 'b', and 'c'.
PendingError missing(const CallDescription& d, std::span<const Borrowed> slots) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < d.positional.size(); ++i) count += !slots[i];
  TextBuffer<256> list;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < d.positional.size(); ++i) {
    if (slots[i]) continue;
    if (listed > 0) {
      if (count == 2) {
        list.append(" and ");
      } else {
        list.append(listed + 1 == count ? ", and " : ", ");
      }
    }
    list.append("'");
    list.append(d.positional[i]);
    list.append("'");
    ++listed;
  }
  return PendingError::type_error_formatted("%s missing %zd required positional %s: %s",
                                            full_name(d).c_str(), static_cast<Py_ssize_t>(count),
                                            count == 1 ? "argument" : "arguments", list.c_str());
}

// The name of the parameter whose value goes to slot `i`: the positional ones, then the
// keyword-only ones.
const char* parameter_name(const CallDescription& d, std::size_t i) noexcept {
  return i < d.positional.size() ? d.positional[i] : d.keyword_only[i - d.positional.size()];
}

// Places the values of the keywords named in `call.kwnames`, which follow the positional arguments.
Outcome<void> place_keywords(const CallDescription& d, FastCall call, std::span<Borrowed> slots) {
  PyObject* const* values = call.args + call.nargs;
  const Py_ssize_t count = PyTuple_Size(call.kwnames);
  for (Py_ssize_t k = 0; k < count; ++k) {
    Borrowed keyword = PyTuple_GetItem(call.kwnames, k);
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(keyword.get(), &length);
    if (text == nullptr) {
      PyErr_Clear();
      return unexpected_keyword(d, keyword);
    }
    const std::string_view name(text, static_cast<std::size_t>(length));
    std::size_t i = 0;
    while (i < slots.size() && name != parameter_name(d, i)) ++i;
    if (i == slots.size()) return unexpected_keyword(d, keyword);
    if (slots[i]) return multiple_values(d, text);
    slots[i] = values[k];
  }
  return {};
}

}  // namespace

Outcome<void> bind_slow(const CallDescription& d, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, std::span<Borrowed> slots, ExtraArguments& extra) {
  const FastCall call{args, nargs, kwnames};
  const std::size_t p = d.positional.size();
  const auto n = static_cast<std::size_t>(call.nargs);
  for (std::size_t i = 0; i < n && i < p; ++i) slots[i] = call.args[i];
  if (d.collects_extra()) {
    extra = n > p ? ExtraArguments(call.args + p, n - p) : ExtraArguments(call.args + n, 0);
  } else if (n > p) {
    // The count is tested before any keyword is looked at.
    return too_many(d, call.nargs);
  }
  if (call.kwnames != nullptr && PyTuple_Size(call.kwnames) > 0) {
    TARV_TRY(place_keywords(d, call, slots));
  }
  for (std::size_t i = 0; i < p; ++i) {
    if (!slots[i]) return missing(d, slots);
  }
  return {};
}

}  // namespace tarv::boundary

#include "configure/merge.hpp"

#include <utility>
#include <vector>

namespace tavrin::configure {

json::Object DeepMerge(json::Object&& dst, const json::Object& src) {
  json::Object out = std::move(dst);
  // Pairs of objects still to merge, kept in a list rather than on the call
  // stack so a deeply nested patch cannot exhaust it. Adding a member moves
  // its siblings, so the objects to merge one level down are looked up only
  // once every member of this level is in place.
  std::vector<std::pair<json::Object*, const json::Object*>> work{{&out, &src}};
  std::vector<const std::pair<std::string, json::Value>*> deeper;
  while (!work.empty()) {
    auto [into, from] = work.back();
    work.pop_back();
    deeper.clear();
    for (const auto& member : *from) {
      const auto& [key, value] = member;
      auto it = into->find(key);
      const bool existing = it != into->end() && it->second.isObject();
      // The gateway's own entry is always replaced whole, so no member of an
      // older configuration survives under it.
      if (existing && value.isObject() && key != "tavrin") deeper.push_back(&member);
      else into->insert_or_assign(key, value);
    }
    for (const auto* member : deeper) work.emplace_back(into->find(member->first)->second.asObject(), member->second.asObject());
  }
  return out;
}

json::Edit MergeEdit(json::Document::Node dst, const json::Object& src) {
  json::Edit edit;
  // As DeepMerge, level by level from a list: objects on both sides merge,
  // everything else from `src` replaces what was there.
  struct Work {
    json::Edit* into;
    json::Document::Node dst;
    const json::Object* src;
  };
  std::vector<Work> work{{&edit, dst, &src}};
  while (!work.empty()) {
    const Work w = work.back();
    work.pop_back();
    for (const auto& [key, value] : *w.src) {
      const std::optional<json::Document::Node> existing = w.dst.find(key);
      if (existing && existing->type() == json::Type::kObject && value.isObject() && key != "tavrin")
        work.push_back({&w.into->into(key), *existing, value.asObject()});
      else
        w.into->set(key, value);
    }
  }
  return edit;
}

json::Object DeepMerge(const json::Object* dst, const json::Object& src) {
  return DeepMerge(dst ? json::Object(*dst) : json::Object{}, src);
}

namespace {

std::string FillPlaceholders(std::string_view text, const TemplateValues& values) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find("{{", i);
    if (open == std::string_view::npos) break;
    out.append(text, i, open - i);
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      i = open;
      break;
    }
    auto it = values.find(text.substr(open + 2, close - open - 2));
    if (it != values.end()) {
      out += it->second;
      i = close + 2;
    } else {
      // Not one of ours: keep the first brace and look again from the next
      // one, so "{{{{baseUrl}}" still finds the inner placeholder.
      out += text[open];
      i = open + 1;
    }
  }
  out.append(text, i);
  return out;
}

}  // namespace

json::Value ApplyTemplates(const json::Value& v, const TemplateValues& values) {
  json::Value out;
  // Built top-down from a work list, so nesting depth costs no stack. A
  // container's elements are sized before any is filled: the pointers into
  // it stay valid.
  std::vector<std::pair<json::Value*, const json::Value*>> work{{&out, &v}};
  while (!work.empty()) {
    auto [dst, src] = work.back();
    work.pop_back();
    if (const std::string* s = src->asStringPtr()) {
      *dst = json::Value::String(FillPlaceholders(*s, values));
    } else if (const json::Array* arr = src->asArray()) {
      *dst = json::Value(json::Array(arr->size()));
      json::Array& into = *dst->asArray();
      for (std::size_t i = 0; i < arr->size(); ++i) work.emplace_back(&into[i], &(*arr)[i]);
    } else if (const json::Object* obj = src->asObject()) {
      *dst = json::Value(json::Object{});
      json::Object& into = *dst->asObject();
      // Reserved whole, so the members' addresses stay put while it fills.
      into.reserve(obj->size());
      for (const auto& [key, member] : *obj)
        work.emplace_back(&into.emplace_hint(into.end(), key, json::Value())->second, &member);
    } else {
      *dst = *src;
    }
  }
  return out;
}

}  // namespace tavrin::configure

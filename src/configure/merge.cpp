#include "configure/merge.hpp"

#include <utility>

namespace tavrin::configure {

json::Object DeepMerge(json::Object&& dst, const json::Object& src) {
  json::Object out = std::move(dst);
  for (const auto& [key, value] : src) {
    auto it = out.find(key);
    json::Object* existing = it != out.end() ? it->second.asObject() : nullptr;
    const json::Object* incoming = value.asObject();
    // The gateway's own entry is always replaced whole, so no member of an
    // older configuration survives under it.
    if (existing && incoming && key != "tavrin") {
      it->second = json::Value(DeepMerge(std::move(*existing), *incoming));
    } else {
      out.insert_or_assign(key, value);
    }
  }
  return out;
}

json::Object DeepMerge(const json::Object* dst, const json::Object& src) {
  return DeepMerge(dst ? json::Object(*dst) : json::Object{}, src);
}

namespace {

std::string fillPlaceholders(std::string_view text, const TemplateValues& values) {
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
  if (auto s = v.asString()) return json::Value::String(fillPlaceholders(*s, values));
  if (const json::Array* arr = v.asArray()) {
    json::Array out;
    out.reserve(arr->size());
    for (const json::Value& e : *arr) out.push_back(ApplyTemplates(e, values));
    return json::Value(std::move(out));
  }
  if (const json::Object* obj = v.asObject()) {
    json::Object out;
    for (const auto& [key, value] : *obj) out.emplace(key, ApplyTemplates(value, values));
    return json::Value(std::move(out));
  }
  return v;
}

}  // namespace tavrin::configure

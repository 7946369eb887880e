"""Writes the benchmark's input files into a folder.

  fixtures.py DIR

  DIR/catalog.json          a model catalog just under 4 MiB: fat entries
                            (long descriptions, pricing tables), half of
                            them chat models
  DIR/pi/models.json        Pi's files, about 1 MiB each, with many
  DIR/pi/auth.json          providers, models and settings of the user's own
  DIR/pi/settings.json
  DIR/opencode.json         an OpenCode configuration of about 1 MiB
"""
import json
import os
import sys

MIB = 1024 * 1024
out = sys.argv[1]
os.makedirs(os.path.join(out, "pi"), exist_ok=True)

WORDS = ("fast reasoning model with tool use, vision and long context; "
         "señales «citas» 中文 — works with <code> & \"quotes\"\n")


def fit(build, limit, indent=None):
    """The largest build(n) whose JSON text stays within `limit` bytes."""
    def size(n):
        return len(json.dumps(build(n), ensure_ascii=False, indent=indent).encode())
    lo, hi = 1, 2
    while size(hi) <= limit:
        lo, hi = hi, hi * 2
    while hi - lo > 1:
        mid = (lo + hi) // 2
        lo, hi = (mid, hi) if size(mid) <= limit else (lo, mid)
    return build(lo)


def model(i):
    chat = i % 2 == 0
    return {
        "id": "vendor-%d/model-%05d" % (i % 37, i),
        "object": "model",
        "created": 1700000000 + i,
        "owned_by": "vendor-%d" % (i % 37),
        "endpoints": ["/v1/chat/completions", "/v1/messages"] if chat else ["/v1/embeddings"],
        "capabilities": {"chat": chat, "tools": chat, "vision": i % 3 == 0, "reasoning": i % 5 == 0},
        "context_window": 128000 + i,
        "pricing": [{"tier": t, "input": 0.15 * (t + 1), "output": 0.6 * (t + 1), "cached": 0.015}
                    for t in range(8)],
        "description": WORDS * 60,
    }


catalog = fit(lambda n: {"object": "list", "data": [model(i) for i in range(n)]}, 4 * MIB - 64)
with open(os.path.join(out, "catalog.json"), "w", encoding="utf-8") as f:
    json.dump(catalog, f, ensure_ascii=False)


def provider_model(i):
    return {"id": "m-%05d" % i, "name": "Model %d" % i, "reasoning": i % 2 == 0,
            "input": ["text", "image"], "contextWindow": 200000, "maxTokens": 8192 + i,
            "cost": {"input": 3, "output": 15, "cacheRead": 0.3, "cacheWrite": 3.75}}


def write(path, doc):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=2)
        f.write("\n")


def pi_models(n):
    models = [provider_model(i) for i in range(n)]
    return {"providers": {"provider-%d" % p: {"baseUrl": "https://llm-%d.example.test/v1" % p,
                                              "api": "openai-completions", "apiKey": "ENV_%d" % p,
                                              "models": models[p::8]} for p in range(8)}}


def pi_auth(n):
    return {"provider-%d" % i: {"type": "api_key", "key": "k-%040d" % i} for i in range(n)}


def pi_settings(n):
    return {"defaultProvider": "provider-0", "defaultModel": "m-00000", "theme": "dark",
            "recent": [{"session": "s-%06d" % i, "model": "provider-%d/m-%05d" % (i % 8, i),
                        "cwd": "/home/user/src/project-%d" % (i % 50)} for i in range(n)]}


def opencode(n):
    models = [provider_model(i) for i in range(n)]
    return {"$schema": "https://opencode.ai/config.json", "theme": "system",
            "agent": {"review": {"description": "reviews <diffs> & patches", "temperature": 0.1}},
            "provider": {"provider-%d" % p: {
                "npm": "@ai-sdk/openai-compatible", "name": "Provider %d" % p,
                "options": {"baseURL": "https://llm-%d.example.test/v1" % p},
                "models": {m["id"]: {"name": m["name"], "limit": {"context": 200000, "output": 8192}}
                           for m in models[p::8]}} for p in range(8)}}


for name, build in (("pi/models.json", pi_models), ("pi/auth.json", pi_auth),
                    ("pi/settings.json", pi_settings), ("opencode.json", opencode)):
    write(os.path.join(out, name), fit(build, MIB - 1, indent=2))

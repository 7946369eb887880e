/*
 * Merges the stored credentials with the environment into the one credential a command uses, and
 * settles its gateway. Resolve loads the store, lets TAVRINHQ_API_KEY replace what was loaded,
 * applies TAVRIN_BASE_URL, and then, for a session, overrides that URL again. A URL set aside this
 * way leaves its reason in EnvBaseURLIgnored, from which IgnoredBaseURLWarning later picks its
 * wording.
 */
#include "credentials/resolve.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"
#include "credentials/origin.hpp"

namespace tavrin::credentials {

const Error ErrNoCredentials("no credentials configured");

bool HasEnvironmentCredential(const EnvMap& env) { return !LookupEnv(&env, "TAVRINHQ_API_KEY").empty(); }

Result<Creds> Resolve(const Store& store, const EnvMap& env) {
  Creds creds;
  if (auto loaded = store.Load()) {
    creds = std::move(*loaded);
  } else if (!loaded.error().IsNotExist()) {
    return Fail(loaded.error());
  }
  // Copied before the overrides below change creds, because the session branch has to compare
  // against what the file held.
  const std::string storedBaseURL = creds.BaseURL;
  const std::string storedToken = creds.Session ? creds.Session->Token : std::string();

  const std::string envKey = LookupEnv(&env, "TAVRINHQ_API_KEY");
  const std::string envBaseURL = LookupEnv(&env, "TAVRIN_BASE_URL");

  if (!envKey.empty()) {
    if (envKey.starts_with(SessionTokenPrefix)) {
      // A variable that repeats the stored token keeps the stored session with its other fields; a
      // different token starts from an empty session, so no stored field is attached to it.
      if (!(creds.Session && creds.Session->Token == envKey)) {
        creds.Session.emplace();
        creds.Session->Token = envKey;
      }
      creds.APIKey.clear();
    } else {
      creds.APIKey = envKey;
      creds.Session.reset();
    }
  }

  if (!envBaseURL.empty()) creds.BaseURL = envBaseURL;
  if (creds.BaseURL.empty()) creds.BaseURL = DefaultGatewayBaseURL;

  std::optional<IgnoredBaseURLReason> reason;
  if (creds.Session && !creds.Session->Token.empty()) {
    creds.APIKey.clear();
    const bool storedSessionInUse = envKey.empty() || envKey == storedToken;
    if (storedSessionInUse && !storedBaseURL.empty()) {
      // Spellings that normalise alike, such as one with a trailing /v1, give no reason and so no
      // warning.
      if (!SameBaseURL(creds.BaseURL, storedBaseURL)) reason = IgnoredBaseURLReason::kStoredSession;
      creds.BaseURL = storedBaseURL;
    } else if (envKey.empty()) {
      if (!SameBaseURL(creds.BaseURL, DefaultGatewayBaseURL)) reason = IgnoredBaseURLReason::kStoredSession;
      creds.BaseURL = DefaultGatewayBaseURL;
    } else {
      // Without TAVRIN_BASE_URL, a difference here comes from the file's URL, so the variable must
      // be set before it is reported as ignored.
      if (!SameBaseURL(creds.BaseURL, DefaultGatewayBaseURL) && !envBaseURL.empty() &&
          !SameBaseURL(envBaseURL, DefaultGatewayBaseURL))
        reason = IgnoredBaseURLReason::kEnvironmentSession;
      creds.BaseURL = DefaultGatewayBaseURL;
    }
  }
  creds.EnvBaseURLIgnored = reason;

  if (creds.APIKey.empty() && !(creds.Session && !creds.Session->Token.empty()))
    return Fail(ErrNoCredentials);
  return creds;
}

std::string IgnoredBaseURLWarning(const Creds& creds, const BaseURLDisplay& display) {
  if (!creds.EnvBaseURLIgnored) return std::string();
  std::string lead =
      creds.EnvBaseURLIgnored == IgnoredBaseURLReason::kEnvironmentSession
          ? "warning: TAVRIN_BASE_URL is ignored for a session token from TAVRINHQ_API_KEY; "
            "using the default gateway ("
          : "warning: TAVRIN_BASE_URL is ignored for a stored session; using the gateway that "
            "minted it (";
  const ShownBaseURL shown = display ? display(creds.BaseURL) : ShownBaseURL{text::Quote(creds.BaseURL)};
  if (shown.valid) return lead + shown.text + ")\n";
  // Drops the opening parenthesis, since the placeholder text brings its own pair.
  lead.pop_back();
  return lead + shown.text + "\n";
}

bool NeedsHandFix(const Error& resolveError) {
  return resolveError.is(fs::ErrNotRegular) || resolveError.is(fs::ErrTooLarge);
}

}  // namespace tavrin::credentials

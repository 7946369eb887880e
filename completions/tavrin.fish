# fish completion for tavrin: commands, each command's flags, the agents of
# `configure` and the topics of `docs`, file names after --key-file, and
# nothing after a launcher's "--" (those words belong to the tool).

# True when no command is typed yet.
function __tavrin_needs_command
    test (count (commandline -opc)) -eq 1
end

# True when the command is one of the arguments and, for a launcher, no
# "--" has been typed after it.
function __tavrin_using
    set -l words (commandline -opc)
    test (count $words) -ge 2; or return 1
    contains -- $words[2] $argv; or return 1
    set -e words[1..2]
    not contains -- -- $words
end

# True while the command has no agent or topic yet.
function __tavrin_wants_word
    set -l words (commandline -opc)
    set -e words[1..2]
    for w in $words
        string match -q -- '-*' $w; or return 1
    end
end

complete -c tavrin -f

# The agents `configure` can write, and the topics `docs` knows.
set -l agents opencode pi
set -l topics opencode pi cursor continue cline zed windsurf aider codex-cli claude-code openai-compatible jetbrains codex code

complete -c tavrin -n __tavrin_needs_command -a login -d 'Store an API key or sign in with the device flow'
complete -c tavrin -n __tavrin_needs_command -a logout -d 'Revoke and delete the stored credential'
complete -c tavrin -n __tavrin_needs_command -a status -d 'Credential, gateway probe and installed tools'
complete -c tavrin -n __tavrin_needs_command -a whoami -d 'The account behind the credential'
complete -c tavrin -n __tavrin_needs_command -a token -d 'Print the credential for scripts'
complete -c tavrin -n __tavrin_needs_command -a usage -d 'What the credential may still spend'
complete -c tavrin -n __tavrin_needs_command -a agents -d 'Agents of the recipe catalog'
complete -c tavrin -n __tavrin_needs_command -a configure -d 'Write the gateway into an agent configuration'
complete -c tavrin -n __tavrin_needs_command -a claude -d 'Start Claude Code against the gateway'
complete -c tavrin -n __tavrin_needs_command -a copilot -d 'Start Copilot CLI against the gateway'
complete -c tavrin -n __tavrin_needs_command -a opencode -d 'Start OpenCode against the gateway'
complete -c tavrin -n __tavrin_needs_command -a docs -d 'Print or open the documentation'
complete -c tavrin -n __tavrin_needs_command -a version -d 'Print the version'
complete -c tavrin -n __tavrin_needs_command -a help -d 'Print the usage'

complete -c tavrin -n '__tavrin_using login' -l key -x -d 'API key'
complete -c tavrin -n '__tavrin_using login' -l key-file -r -F -d 'File holding the API key'
complete -c tavrin -n '__tavrin_using login' -l key-stdin -d 'Read the API key from standard input'
complete -c tavrin -n '__tavrin_using login' -l replace -d 'Replace a stored device session without asking'

complete -c tavrin -n '__tavrin_using status' -l json -d 'Print one JSON object'
complete -c tavrin -n '__tavrin_using token' -l json -d 'Print one JSON object without the credential'
complete -c tavrin -n '__tavrin_using token' -l show -d 'Print the credential even on a terminal'
complete -c tavrin -n '__tavrin_using usage' -l json -d 'Print the merged JSON document'
complete -c tavrin -n '__tavrin_using usage' -l verbose -d 'Include credit balances'

complete -c tavrin -n '__tavrin_using configure' -l remove -d 'Take the gateway out again'
complete -c tavrin -n '__tavrin_using configure; and __tavrin_wants_word' -a "$agents"

complete -c tavrin -n '__tavrin_using docs' -l open -d 'Open the URL in a browser'
complete -c tavrin -n '__tavrin_using docs; and __tavrin_wants_word' -a "$topics"

complete -c tavrin -n '__tavrin_using claude' -l fable -x -d 'Model for the fable role'
complete -c tavrin -n '__tavrin_using claude' -l opus -x -d 'Model for the opus role'
complete -c tavrin -n '__tavrin_using claude' -l sonnet -x -d 'Model for the sonnet role'
complete -c tavrin -n '__tavrin_using claude' -l haiku -x -d 'Model for the haiku role'
complete -c tavrin -n '__tavrin_using claude' -l subagent -x -d 'Model for subagents'
complete -c tavrin -n '__tavrin_using copilot opencode' -l model -x -d 'Gateway model'
complete -c tavrin -n '__tavrin_using opencode' -l setup -d 'Write the tavrin provider into the OpenCode configuration'
complete -c tavrin -n '__tavrin_using claude copilot opencode' -l remove -d 'Undo persistent configuration'

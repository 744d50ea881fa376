# Sourced first by every bash script of the project: stop at the first
# failure, and say where. Under a bare `set -e` a script can end with status
# 1 and not a word (an assignment from a failing command substitution is
# enough), so every stop names the script, the line, the command and its
# status. errtrace (-E) carries the trap into functions, subshells and
# command substitutions; a failure inside a subshell is reported there and
# again where the subshell itself fails, innermost first.
set -Eeuo pipefail

stopReport() { # STATUS LINE COMMAND PIPESTATUS
    local script=${BASH_SOURCE[1]:-$0} statuses
    # A step's own command: the step itself says so, with its log.
    [[ $script == "${BASH_SOURCE[0]}" && $3 == '"$@"' ]] && return
    read -r -a statuses <<<"$4"
    if ((${#statuses[@]} > 1)); then
        printf '%s: line %s: the pipeline ending in `%s` failed with status %s (statuses: %s)\n' \
            "${script##*/}" "$2" "$3" "$1" "$4" >&2
    else
        printf '%s: line %s: `%s` failed with status %s\n' "${script##*/}" "$2" "$3" "$1" >&2
    fi
}
stopTrap='stopReport "$?" "$LINENO" "$BASH_COMMAND" "${PIPESTATUS[*]}"'
# The trap's text expands only when it fires: its quotes are inside it.
# shellcheck disable=SC2064
trap "$stopTrap" ERR

# Where the long steps keep their output: a newcomer's terminal shows one
# line a step, and a failing step shows the tail of its log.
logDir=${KETTLEMOOR_LOG_DIR:-/var/log/kettlemoor}

duration() { # SECONDS
    if (($1 < 60)); then
        echo "$1 s"
    else
        echo "$(($1 / 60)) m $(($1 % 60)) s"
    fi
}

# Runs COMMAND... with all its output in logDir/LOG.log, between a line that
# says what it does and one that says how long it took. When it fails, the
# tail of the log and the log's path are shown, and the script stops there
# with the command's status. The command runs in a subshell of its own so that set -e
# holds inside a shell function too (bash ignores it in a function whose
# status is being tested).
step() { # DESCRIPTION LOG COMMAND...
    local description=$1 log=$logDir/$2.log start=$SECONDS status=0 caller=${BASH_SOURCE[1]:-$0}
    shift 2
    mkdir -p "$logDir"
    # The log is emptied first: where it cannot be written, the one an
    # earlier run (or another tree's set-up) left would be shown as this
    # step's.
    if ! : 2>/dev/null >"$log"; then
        printf '%s: line %s: the step "%s" cannot write its log %s\n' "${caller##*/}" "${BASH_LINENO[0]}" \
            "$description" "$log" >&2
        exit 1
    fi
    printf '%s ... ' "$description"
    trap - ERR
    set +e
    (
        # shellcheck disable=SC2064
        trap "$stopTrap" ERR
        set -e
        "$@"
    ) >"$log" 2>&1 </dev/null
    status=$?
    set -e
    # shellcheck disable=SC2064
    trap "$stopTrap" ERR
    if ((status == 0)); then
        echo "done in $(duration $((SECONDS - start)))"
        return 0
    fi
    echo "failed after $(duration $((SECONDS - start))) with status $status. The end of its log:"
    # A log cut short (a full disk) may end mid-line.
    tail -n 40 "$log" | awk '{ print "    " $0 }'
    echo "The whole log: $log"
    printf '%s: line %s: stopped in the step "%s" (status %s)\n' "${caller##*/}" "${BASH_LINENO[0]}" \
        "$description" "$status" >&2
    exit "$status"
}

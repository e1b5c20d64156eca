#!/usr/bin/env bash
# Starts, or resumes, the long self-play data run in the background, so that it
# outlives the shell that started it. Running it again after a stop continues
# every shard after its last finished game.
#
#   tools/datagen/run.sh            start or resume (refuses if already running)
#   tools/datagen/run.sh status     the last progress line
#   tools/datagen/run.sh stop       stop it (finished games are kept)
#   tools/datagen/run.sh heldout    make (or finish) the held-out games that no
#                                   network is trained on: seed 77, 400000
#                                   positions, merged into heldout/seed77.vtd
#
# Settings by environment: VARNOK_DATA_DIR (default ~/.cache/varnok), WORKERS
# (15), NODES (3000), POSITIONS (200000000), SEED (1), SHARD (0), OPENINGS
# (the shared openings file beside the checkout), BUILD (build/native), and
# EVAL_FILE (a network to play with, copied into the data folder's bin/; default
# the classical evaluation). Give a run with a network a seed of its own, so its
# shards sit beside the classical ones: SEED=2 EVAL_FILE=nets/nn-....nnue.
# Extra arguments go to datagen.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
data_dir=${VARNOK_DATA_DIR:-$HOME/.cache/varnok}
pid_file=$data_dir/datagen.pid
log=$data_dir/datagen.log

running() { [ -f "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null; }

# Only idle cycles: under the kernel's session groups a new session at nice 19
# still gets a full group's share, which delayed a match runner beside it by
# hundreds of ms and cost games on time. SCHED_IDLE yields to every other task.
idle=()
command -v chrt >/dev/null && chrt --idle 0 true 2>/dev/null && idle=(chrt --idle 0)

case "${1:-}" in
status)
    running && echo "running, pid $(cat "$pid_file")" || echo "not running"
    grep -E '^(positions|stopped|done|failed)' "$log" 2>/dev/null | tail -1
    exit 0 ;;
heldout)
    # Seed 1 replays the games the built-in network learnt from, so networks are
    # compared on games of a seed that no training run uses.
    bin=$data_dir/bin/datagen
    [ -x "$bin" ] || bin=${BUILD:-$repo/build/native}/tools/datagen
    mkdir -p "$data_dir/heldout"
    "${idle[@]}" nice -n 19 "$bin" --openings "${OPENINGS:-$repo/../shared/data/openings.epd}" --out "$data_dir/heldout" \
        --workers 2 --nodes "${NODES:-3000}" --positions 400000 --seed 77 --shard 0
    "$bin" merge --seed 1 "$data_dir/heldout/seed77.vtd" "$data_dir"/heldout/seed77-shard[01].vtd
    exit 0 ;;
stop)
    running && kill -TERM "$(cat "$pid_file")" && echo "stopping pid $(cat "$pid_file")" || echo "not running"
    exit 0 ;;
esac

if running; then
    echo "datagen already running (pid $(cat "$pid_file")); see $log" >&2
    exit 1
fi

openings=${OPENINGS:-$repo/../shared/data/openings.epd}
build=${BUILD:-$repo/build/native}
[ -f "$openings" ] || { echo "no openings file $openings (set OPENINGS)" >&2; exit 1; }
[ -x "$build/tools/datagen" ] || cmake --build "$build" --target datagen -j "${JOBS:-6}"

# The run uses its own copy, so that rebuilding the tree never changes the
# binary under it.
mkdir -p "$data_dir/bin" "$data_dir/data"
cp "$build/tools/datagen" "$data_dir/bin/datagen.new"
mv "$data_dir/bin/datagen.new" "$data_dir/bin/datagen"
cp "$openings" "$data_dir/openings.epd"

args=(--openings "$data_dir/openings.epd" --out "$data_dir/data" --workers "${WORKERS:-15}"
      --nodes "${NODES:-3000}" --positions "${POSITIONS:-200000000}" --seed "${SEED:-1}"
      --shard "${SHARD:-0}")
if [ -n "${EVAL_FILE:-}" ]; then
    # The games continue only as they began with the same network, so the run
    # plays from its own copy, which a new built-in network cannot replace.
    [ -f "$EVAL_FILE" ] || { echo "no network $EVAL_FILE" >&2; exit 1; }
    net=$data_dir/bin/$(basename "$EVAL_FILE")
    if [ ! -f "$net" ]; then
        cp "$EVAL_FILE" "$net.new"
        mv "$net.new" "$net"
    elif ! cmp -s "$EVAL_FILE" "$net"; then
        echo "$net differs from $EVAL_FILE: a run resumes with the network it began with" >&2
        exit 1
    fi
    args+=(--eval-file "$net")
fi
args+=("$@")

cd "$data_dir"
echo "=== $(date -u '+%F %T') UTC: bin/datagen ${args[*]}" >> "$log"
setsid nohup "${idle[@]}" nice -n 19 "$data_dir/bin/datagen" "${args[@]}" >> "$log" 2>&1 < /dev/null &
echo $! > "$pid_file"
# The new session's group gets the lowest share as well, once it is the
# run's own (before its setsid the group would be the caller's).
for _ in $(seq 50); do
    if [ "$(ps -o sid= -p $! 2>/dev/null | tr -d ' ')" = "$!" ]; then
        echo 19 > "/proc/$!/autogroup" 2>/dev/null || true
        break
    fi
    sleep 0.02
done
echo "datagen started, pid $!, log $log"

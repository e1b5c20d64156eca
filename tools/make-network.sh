#!/usr/bin/env bash
# Reproduces a network from nothing: self-play data, merge, training, all with
# fixed seeds. The highest-numbered shard is held out: training never sees its
# games, and its loss is the validation of every epoch. Every stage is skipped when its output exists, so a rerun after
# a stop carries on (datagen resumes its shards, train resumes after its last
# finished epoch). Stage times and the commands go to NAME.recipe beside the
# network.
#
#   tools/make-network.sh
#
# Settings by environment (defaults in brackets): VARNOK_DATA_DIR
# [~/.cache/varnok], SEED [1], POSITIONS [20000000], NODES [3000], WORKERS and
# THREADS [all cores], EPOCHS [12], BATCH [16384], LR [0.003], SCHEDULE
# [cosine], LR_END [LR / 100], LR_DECAY [0.85, exponential schedule only],
# WEIGHT_DECAY [0.1], BLEND [0.7], SCALE [the trainer's win-rate fit, 220; fit:
# fitted to the data's results],
# ROUNDED_FROM [never: the first epoch trained with rounded weights], TRAIN_SEED [SEED: the shuffle of
# the merge and the trainer's seed], EVAL_FILE [classical self-play], NAME
# [seed$SEED-$POSITIONS], OPENINGS [the shared openings file beside the
# checkout], BUILD [build/native].
#
# nn-cd03fddb04d1, two built-in networks ago, came from
#   POSITIONS=36783181 EPOCHS=14 ROUNDED_FROM=6 TRAIN_SEED=3 tools/make-network.sh
# before the held-out shard, the cosine schedule and weight decay
# (SCHEDULE=exponential WEIGHT_DECAY=0, every shard merged, 2 % tail held out).
# The later ones were trained on snapshots of the long background run
# (tools/datagen/run.sh); their exact commands are in their records in nets/.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
data_dir=${VARNOK_DATA_DIR:-$HOME/.cache/varnok}
seed=${SEED:-1}
train_seed=${TRAIN_SEED:-$seed}
positions=${POSITIONS:-20000000}
cores=$(nproc)
name=${NAME:-seed$seed-$positions}
build=${BUILD:-$repo/build/native}
openings=${OPENINGS:-$repo/../shared/data/openings.epd}
merged=$data_dir/merged/$name.vtd
net=$data_dir/nets/$name.nnue
recipe=$data_dir/nets/$name.recipe
mkdir -p "$data_dir/data" "$data_dir/merged" "$data_dir/nets"

log() { echo "$(date -u '+%F %T') $*" | tee -a "$recipe"; }
timed() {  # timed STAGE COMMAND...: runs it and writes its wall time to the recipe
    local start=$SECONDS
    log "$1: ${*:2}"
    "${@:2}"
    log "$1: done in $((SECONDS - start)) s (machine of $cores cores)"
}

if [ ! -x "$build/tools/datagen" ] || [ ! -x "$build/tools/train/train" ]; then
    source "$repo/tools/build-deps.sh"
    install_packages $(missing_build_tools)
    cmake -S "$repo" -B "$build" -DVARNOK_VARIANT=native -DVARNOK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target datagen train -j "${JOBS:-$cores}"
fi
if ! command -v gnuplot >/dev/null; then
    if [ "$(id -u)" = 0 ]; then apt-get install -y -qq gnuplot-nox || { apt-get update -qq && apt-get install -y -qq gnuplot-nox; }
    else echo "gnuplot missing (sudo apt-get install gnuplot-nox): no loss curve" >&2; fi
fi

if [ ! -f "$merged" ]; then
    if [ -f "$data_dir/datagen.pid" ] && kill -0 "$(cat "$data_dir/datagen.pid")" 2>/dev/null; then
        echo "a background datagen run writes to $data_dir/data; stop it (tools/datagen/run.sh stop) first" >&2
        exit 1
    fi
    [ -f "$openings" ] || { echo "no openings file $openings (set OPENINGS)" >&2; exit 1; }
    gen=(--openings "$openings" --out "$data_dir/data" --workers "${WORKERS:-$cores}"
         --nodes "${NODES:-3000}" --positions "$positions" --seed "$seed" --shard 0)
    [ -n "${EVAL_FILE:-}" ] && gen+=(--eval-file "$EVAL_FILE")
    timed datagen "$build/tools/datagen" "${gen[@]}"
fi
# The shard with the highest number holds the games training never sees.
shards=$(ls "$data_dir"/data/seed"$seed"-shard*.vtd | sed 's/.*-shard\([0-9]*\)\.vtd$/\1/' | sort -n)
held_shard=${HELD_SHARD:-$(echo "$shards" | tail -1)}
held=$data_dir/data/seed$seed-shard$held_shard.vtd
[ "$(echo "$shards" | wc -l)" -ge 2 ] && [ -f "$held" ] || { echo "need two shards or more, one of them held out ($held)" >&2; exit 1; }
if [ ! -f "$merged" ]; then
    inputs=()
    for k in $shards; do [ "$k" = "$held_shard" ] || inputs+=("$data_dir/data/seed$seed-shard$k.vtd"); done
    timed merge "$build/tools/datagen" merge --seed "$train_seed" "$merged" "${inputs[@]}"
fi

if [ ! -f "$net.done" ]; then
    train=(--data "$merged" --validation "$held" --output "$net" --threads "${THREADS:-$cores}" --seed "$train_seed"
           --epochs "${EPOCHS:-12}" --batch "${BATCH:-16384}" --lr "${LR:-0.003}" --schedule "${SCHEDULE:-cosine}"
           --lr-decay "${LR_DECAY:-0.85}" --weight-decay "${WEIGHT_DECAY:-0.1}" --blend "${BLEND:-0.7}"
           --resume)
    [ -n "${SCALE:-}" ] && train+=(--scale "$SCALE")
    [ -n "${LR_END:-}" ] && train+=(--lr-end "$LR_END")
    [ -n "${ROUNDED_FROM:-}" ] && train+=(--rounded-from "$ROUNDED_FROM")
    timed train "$build/tools/train/train" "${train[@]}" 2>&1 | tee -a "$net.log"  # pipefail stops on a failure
    touch "$net.done"
fi
log "network: $net (losses $net.csv, curve $net.png, training log $net.log)"
# To make it the built-in network, it replaces the one in nets/ (one .nnue is kept there, see README).

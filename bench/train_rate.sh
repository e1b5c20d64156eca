#!/usr/bin/env bash
# Training rate (positions per second of one epoch, forward, backward and the
# sparse Adam step, without the validation pass) for a few thread counts, on a
# data file of our own format. Reported, not asserted: run it on idle cores,
# and mind that a background data run takes cores too. Each thread count trains
# one fresh network for EPOCHS epochs and reports the best epoch.
# Usage: bench/train_rate.sh DATA [threads...]   (default threads: 1 4 8 15)
#   EPOCHS (2), BATCH (16384), TRAIN (build/native/tools/train/train).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: bench/train_rate.sh DATA [threads...]" >&2; exit 2; }
data=$1
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4 8 15)
train=${TRAIN:-build/native/tools/train/train}
[ -x "$train" ] || { echo "no trainer at $train (build it first: ./test.sh native)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), batch ${BATCH:-16384}, $data"
for threads in "${counts[@]}"; do
    "$train" --data "$data" --output "$work/net.nnue" --epochs "${EPOCHS:-2}" --batch "${BATCH:-16384}" \
        --threads "$threads" --tail-validation 0 --check 0 > "$work/log" 2>&1
    best=$(sed -n 's/.* \([0-9]*\) positions\/s$/\1/p' "$work/log" | sort -n | tail -1)
    echo "threads $threads: ${best:-?} positions/s (load $(cut -d' ' -f1 /proc/loadavg))"
done

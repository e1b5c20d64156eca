# Sourced by the scripts that play through the match runner. Sets `shared` (the
# shared folder beside the checkout) and `match_dir` (a runner with chess.js:
# MATCH_DIR, or a copy of shared/tools/match in build/match, installed on first
# use). Run from the repository's root; $1 names the caller in messages.
shared=
for candidate in ../shared ../../shared; do
    [ -d "$candidate/tools/match" ] && { shared=$(cd "$candidate" && pwd); break; }
done
[ -n "$shared" ] || { echo "$1: no shared/tools/match beside the checkout" >&2; exit 1; }

match_dir=${MATCH_DIR:-}
if [ -z "$match_dir" ]; then
    match_dir=build/match
    if [ ! -d "$match_dir/node_modules/chess.js" ]; then
        rm -rf "$match_dir" && mkdir -p build && cp -r "$shared/tools/match" "$match_dir"
        (cd "$match_dir" && npm install --silent >/dev/null)
    fi
fi

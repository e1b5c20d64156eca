/*
 * Fits the float weights of a Model to a blend of search score and game result. train_epoch
 * shuffles the records and hands slices of them to train_batch, which runs two jobs on the
 * WorkerPool. The first reads the model and fills member buffers with gradients and losses; the
 * second reads those buffers and writes the weights, so it can start only when the first has
 * finished. Since train_batch and loss share the pool and float_dense, calls on one Trainer must
 * not overlap.
 */
#include "trainer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>

#include "output.h"

namespace Varnok::Training {

namespace {

constexpr float Beta1 = 0.9f, Beta2 = 0.999f, AdamEpsilon = 1e-8f;
// The largest finite float, so the clamp in adam leaves such a parameter practically unbounded.
constexpr float NoLimit = std::numeric_limits<float>::max();

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// One Adam step on n parameters, after shrinking them by `keep` (decoupled
// weight decay); the gradient is consumed (zeroed).
void adam(float* w, float* m, float* v, float* g, int n, float lr_t, float limit, float keep) {
    for (int i = 0; i < n; ++i) {
        m[i] = Beta1 * m[i] + (1 - Beta1) * g[i];
        v[i] = Beta2 * v[i] + (1 - Beta2) * g[i] * g[i];
        // lr_t already carries the bias correction of both averages, so m and v are used raw.
        // AdamEpsilon keeps the division finite while v is 0, and the clamp comes last so that
        // neither decay nor step can leave a weight outside its limit.
        w[i] = std::clamp(keep * w[i] - lr_t * m[i] / (std::sqrt(v[i]) + AdamEpsilon), -limit, limit);
        g[i] = 0;
    }
}

// While it lives, the model holds its weights rounded to the engine's steps
// (when asked to); the float weights come back at the end of the scope.
class RoundedWeightsScope {
public:
    RoundedWeightsScope(Model& m, std::vector<float>& saved, bool on) : model(m), float_dense(saved), active(on) {
        if (active) {
            // Only the dense parameters are swapped; input and factoriser weights stay float. Two
            // active scopes sharing one buffer must not nest, because the inner one would save
            // weights that are already rounded.
            float_dense = model.dense;
            round_to_engine_steps(model.dense);
        }
    }
    ~RoundedWeightsScope() {
        if (active)
            model.dense = float_dense;
    }
    RoundedWeightsScope(const RoundedWeightsScope&) = delete;
    RoundedWeightsScope& operator=(const RoundedWeightsScope&) = delete;

private:
    Model& model;
    std::vector<float>& float_dense;
    bool active;
};

// A seeded per-position coin that does not depend on how work is split.
bool coin(std::uint64_t seed, int epoch, std::uint32_t index) {
    // The epoch fills the upper 32 bits and the index the lower 32, so under one seed no two pairs
    // of epoch and index share a generator seed.
    SeededRandom r(seed ^ (std::uint64_t(epoch) << 32) ^ index);
    return r.next() & 1;
}

}  // namespace

double default_sigmoid_scale() {
    // Least squares over the scores and plies that training data mostly holds.
    auto error = [](double scale) {
        double e = 0;
        for (int ply = 0; ply <= 160; ply += 8)
            for (int v = -1200; v <= 1200; v += 16) {
                // The rate for -v serves as the loss rate, which makes this wins plus half the
                // draws: 600 and 100 give (600 + 1000 - 100) / 2000 = 0.75.
                double expected = (win_rate_per_mille(v, ply) + 1000 - win_rate_per_mille(-v, ply)) / 2000.0;
                double d = sigmoid(v / scale) - expected;
                e += d * d;
            }
        return e;
    };
    double lo = 50, hi = 1000;
    // Ternary search, which relies on the error having a single minimum between 50 and 1000. Each
    // round keeps two thirds of the interval, so 60 rounds shrink its width of 950 to under a
    // millionth, far finer than the final rounding.
    for (int i = 0; i < 60; ++i) {
        double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        if (error(a) < error(b))
            hi = b;
        else
            lo = a;
    }
    return std::round((lo + hi) / 2);
}

double LearningRateSchedule::at(double progress) const {
    // The floor holds the rate steady within an epoch: with start 3e-3 and decay 0.85, progress
    // 2.5 gives 3e-3 x 0.85^2, about 2.17e-3.
    if (kind == Exponential)
        return start * std::pow(decay, std::floor(std::max(0.0, progress)));
    // The clamp holds the rate at end once progress passes epochs, and max avoids a division by
    // zero. Halfway through, the cosine is 0 and the rate is the mean of start and end.
    const double x = std::clamp(progress / std::max(1, epochs), 0.0, 1.0);
    return end + (start - end) * (1 + std::cos(std::numbers::pi * x)) / 2;
}

double target_of(const PackedPosition& record, double blend, double sigmoid_scale) {
    double from_score = sigmoid(record.score / sigmoid_scale);
    // Maps a result of -1, 0 or 1 to 0, 0.5 or 1. With blend 0.7, a won record of score 0 gets 0.7
    // x 0.5 + 0.3 x 1 = 0.65.
    double from_result = (record.result + 1) / 2.0;
    return blend * from_score + (1 - blend) * from_result;
}

// ---------------------------------------------------------------- workers

WorkerPool::WorkerPool(int count) {
    // Starts at 1 because the caller of run does the work of index 0; a count of 1 or less creates
    // no threads.
    for (int i = 1; i < std::max(1, count); ++i)
        workers.emplace_back([this, i] { work(i); });
}

WorkerPool::~WorkerPool() {
    {
        // Set under the lock, so a worker cannot test the old value and then fall asleep after the
        // notification has passed.
        std::lock_guard<std::mutex> g(lock);
        quitting = true;
    }
    wake.notify_all();
    for (auto& t : workers)
        t.join();
}

void WorkerPool::run(const std::function<void(int)>& job) {
    {
        std::lock_guard<std::mutex> g(lock);
        // Only the address is kept, so the job must outlive its use by the workers; the wait below
        // sees to that.
        current = &job;
        running = int(workers.size());
        ++generation;
    }
    wake.notify_all();
    job(0);
    std::unique_lock<std::mutex> g(lock);
    done.wait(g, [this] { return running == 0; });
    current = nullptr;
}

void WorkerPool::work(int index) {
    // The pool's generation also starts at 0, so a thread that first gets the lock after a job was
    // published still sees a difference and takes it.
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(int)>* job;
        {
            std::unique_lock<std::mutex> g(lock);
            wake.wait(g, [&] { return quitting || generation != seen; });
            if (quitting)
                return;
            seen = generation;
            job = current;
        }
        (*job)(index);
        {
            std::lock_guard<std::mutex> g(lock);
            // The caller may still be inside job(0) at this point; its wait then finds running at
            // 0 and does not sleep.
            if (--running == 0)
                done.notify_one();
        }
    }
}

// ---------------------------------------------------------------- trainer

Trainer::Trainer(Model& m, const TrainSettings& s) : model(m), settings(s), pool(std::max(1, s.threads)) {
    settings.batch_size = std::max(1, settings.batch_size);
    // Rounds up: a batch of 300 positions needs 3 chunks of 128.
    int chunks = (settings.batch_size + ChunkSize - 1) / ChunkSize;
    features.resize(settings.batch_size);
    sum_gradients.resize(settings.batch_size);
    chunk_gradients.assign(std::size_t(chunks) * DenseSize, 0.0f);
    chunk_losses.assign(chunks, 0.0);
    chunk_occurrences.resize(chunks);
    bucket_starts.assign(std::size_t(chunks) * (PieceSquareFeatures + 1), 0);

    dense_gradient.assign(DenseSize, 0.0f);
    dense_m.assign(DenseSize, 0.0f);
    dense_v.assign(DenseSize, 0.0f);
    dense_limit.assign(DenseSize, NoLimit);
    std::fill_n(dense_limit.begin() + InputBiasOffset, HalfSize, InputBiasLimit);
    std::fill_n(dense_limit.begin() + Hidden1WeightOffset, Hidden1Size * HiddenInputs, HiddenWeightLimit);
    std::fill_n(dense_limit.begin() + Hidden2WeightOffset, Hidden2Size * Hidden1Size, HiddenWeightLimit);
    std::fill_n(dense_limit.begin() + OutputWeightOffset, Hidden2Size, OutputWeightLimit);
    dense_decays.assign(DenseSize, 0);
    std::fill_n(dense_decays.begin() + Hidden1WeightOffset, Hidden1Size * HiddenInputs, 1);
    std::fill_n(dense_decays.begin() + Hidden2WeightOffset, Hidden2Size * Hidden1Size, 1);
    std::fill_n(dense_decays.begin() + OutputWeightOffset, Hidden2Size, 1);

    std::size_t rows = std::size_t(InputFeatures) * HalfSize;
    row_gradient.assign(rows, 0.0f);
    row_m.assign(rows, 0.0f);
    row_v.assign(rows, 0.0f);
    std::size_t factors = std::size_t(PieceSquareFeatures) * HalfSize;
    factor_gradient.assign(factors, 0.0f);
    factor_m.assign(factors, 0.0f);
    factor_v.assign(factors, 0.0f);
    // One byte per row lets threads set the flags of different rows without a data race, which
    // packed bits would not.
    row_touched.assign(InputFeatures, 0);
    factor_touched.assign(PieceSquareFeatures, 0);
}

double Trainer::train_epoch(std::span<const PackedPosition> records, int epoch, std::size_t limit,
                            const Progress& progress) {
    std::vector<std::uint32_t> order(records.size());
    std::iota(order.begin(), order.end(), 0u);
    // Seeding from the epoch number makes each epoch's order independent of the epochs run before
    // it.
    SeededRandom rng(settings.seed * 0x2545F4914F6CDD1Dull + std::uint64_t(epoch));
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[rng.below(i)]);
    // Cutting after the shuffle makes the subset a random one that changes with the epoch.
    if (limit > 0 && limit < order.size())
        order.resize(limit);

    std::vector<std::uint8_t> mirrored(order.size(), 0);
    if (settings.augment)
        for (std::size_t i = 0; i < order.size(); ++i)
            mirrored[i] = coin(settings.seed, epoch, order[i]);

    double total = 0;
    for (std::size_t start = 0; start < order.size(); start += settings.batch_size) {
        std::size_t n = std::min<std::size_t>(settings.batch_size, order.size() - start);
        // Epochs count from 1 here: halfway through epoch 3 the progress is 2.5. A schedule
        // overrides whatever set_learning_rate stored.
        if (schedule)
            settings.learning_rate = schedule->at(epoch - 1 + double(start) / double(order.size()));
        // train_batch returns a sum, not a mean, so a short last batch weighs in the epoch's mean
        // by its own size.
        total += train_batch(records, std::span(order).subspan(start, n), std::span(mirrored).subspan(start, n));
        if (progress)
            progress(start + n, order.size());
    }
    return order.empty() ? 0.0 : total / double(order.size());
}

double Trainer::train_batch(std::span<const PackedPosition> records, std::span<const std::uint32_t> order,
                            std::span<const std::uint8_t> mirrored) {
    const int batch = int(order.size());
    const int chunks = (batch + ChunkSize - 1) / ChunkSize;
    const float scale = float(settings.sigmoid_scale);
    const float blend = float(settings.blend);
    std::atomic<int> next_chunk{0};

    // The gradients of the rounded weights go to the float ones (a straight-through estimate).
    std::optional<RoundedWeightsScope> rounded;
    rounded.emplace(model, float_dense, settings.rounded_weights);
    pool.run([&](int) {
        Activations act;
        std::array<int, PieceSquareFeatures + 1> counts;
        for (int c; (c = next_chunk.fetch_add(1)) < chunks;) {
            float* grad = &chunk_gradients[std::size_t(c) * DenseSize];
            std::fill_n(grad, DenseSize, 0.0f);
            counts.fill(0);
            double loss = 0;
            const int first = c * ChunkSize, last = std::min(batch, (c + 1) * ChunkSize);
            for (int s = first; s < last; ++s) {
                const PackedPosition& rec = records[order[s]];
                PositionFeatures& f = features[s];
                f = extract_features(rec, mirrored[s]);
                forward(model, f, act);
                const float ms = float(material_scale(rec)) / 1024.0f;
                const float p = float(sigmoid(double(OutputScale * act.output * ms / scale)));
                const float t = float(target_of(rec, blend, scale));
                loss += double(p - t) * double(p - t);
                // Chain rule for (p - t)^2 back to the network output, divided by the batch size
                // for a mean. With p 0.5 and t 0.7 the first factors give 2 x -0.2 x 0.25 = -0.1,
                // and the negative sign makes the step raise the output.
                const float dz = 2 * (p - t) * p * (1 - p) / scale * OutputScale * ms / float(batch);
                backward(model, act, dz, grad, sum_gradients[s]);
                for (int half = 0; half < 2; ++half)
                    for (int k = 0; k < f.count; ++k)
                        ++counts[f.piece_square[half][k] + 1];
            }
            chunk_losses[c] = loss;
            int* starts = &bucket_starts[std::size_t(c) * (PieceSquareFeatures + 1)];
            starts[0] = 0;
            // Running sums turn counts into offsets: counts of 2 and 3 for the first two indices
            // give starts 0, 2, 5.
            for (int r = 0; r < PieceSquareFeatures; ++r)
                starts[r + 1] = starts[r] + counts[r + 1];
            std::vector<Occurrence>& occ = chunk_occurrences[c];
            occ.resize(starts[PieceSquareFeatures]);
            // From here counts holds the next free slot of each index, while starts stays intact
            // for the update phase.
            std::copy_n(starts, PieceSquareFeatures, counts.begin());
            for (int s = first; s < last; ++s) {
                const PositionFeatures& f = features[s];
                for (int half = 0; half < 2; ++half)
                    for (int k = 0; k < f.count; ++k) {
                        const int ps = f.piece_square[half][k];
                        // Stores a pointer, not a copy, so sum_gradients must keep its size and
                        // contents until the input rows are updated.
                        occ[counts[ps]++] = {f.king_base[half] + ps, sum_gradients[s][half].data()};
                    }
            }
        }
    });

    // Must come before the update: restoring the saved floats afterwards would wipe out the dense
    // step.
    rounded.reset();

    // Parts of about equal work, a few per thread so that a slow thread
    // leaves its share to the others.
    std::vector<long> work(PieceSquareFeatures, 0);
    long total = 0;
    for (int c = 0; c < chunks; ++c) {
        const int* starts = &bucket_starts[std::size_t(c) * (PieceSquareFeatures + 1)];
        for (int r = 0; r < PieceSquareFeatures; ++r)
            work[r] += starts[r + 1] - starts[r];
    }
    for (long v : work)
        total += v;
    const int parts = std::min(PieceSquareFeatures, 4 * pool.size());
    part_bounds.assign(1, 0);
    long running = 0;
    for (int r = 0; r < PieceSquareFeatures; ++r) {
        running += work[r];
        // Closes a part once the running work reaches its share. With 4 parts and work 60, 20, 20,
        // the bounds fall after each index, and the push after the loop adds an empty fourth part.
        if (int(part_bounds.size()) < parts && running * parts >= total * long(part_bounds.size()))
            part_bounds.push_back(r + 1);
    }
    part_bounds.push_back(PieceSquareFeatures);

    ++step;
    // Folds both bias corrections into the rate. At step 1 the factor is sqrt(0.001) / 0.1, about
    // 0.316, which makes the first move about one learning rate in size. step is raised first,
    // since 0 would divide by zero.
    const float lr_t = float(settings.learning_rate * std::sqrt(1 - std::pow(double(Beta2), double(step)))
                             / (1 - std::pow(double(Beta1), double(step))));
    keep = float(1 - settings.learning_rate * settings.weight_decay);
    constexpr int DenseBlocks = 16;
    const int input_parts = int(part_bounds.size()) - 1;
    std::atomic<int> next_task{0};
    // Tasks need no locks: a piece-square index belongs to one part, and with it all its rows,
    // while the dense blocks do not overlap.
    pool.run([&](int) {
        for (int task; (task = next_task.fetch_add(1)) < input_parts + DenseBlocks;) {
            if (task < input_parts)
                update_input_rows(part_bounds[task], part_bounds[task + 1], lr_t);
            else {
                const std::size_t b = std::size_t(task - input_parts);
                update_dense(DenseSize * b / DenseBlocks, DenseSize * (b + 1) / DenseBlocks, lr_t);
            }
        }
    });

    double loss = 0;
    // Added in chunk order, not in order of completion, so rounding does not vary between runs.
    for (int c = 0; c < chunks; ++c)
        loss += chunk_losses[c];
    return loss;
}

void Trainer::update_dense(std::size_t begin, std::size_t end, float lr_t) {
    const int chunks = int(chunk_losses.size());
    for (std::size_t i = begin; i < end; ++i) {
        float g = 0;
        for (int c = 0; c < chunks; ++c)
            g += chunk_gradients[std::size_t(c) * DenseSize + i];
        dense_gradient[i] = g;
    }
    // One parameter per call, because limit and decay differ within the dense block.
    for (std::size_t i = begin; i < end; ++i)
        adam(&model.dense[i], &dense_m[i], &dense_v[i], &dense_gradient[i], 1, lr_t, dense_limit[i],
             dense_decays[i] ? keep : 1.0f);
}

void Trainer::update_input_rows(int lo, int hi, float lr_t) {
    // Empty parts occur when the last bound is already PieceSquareFeatures.
    if (lo >= hi)
        return;
    std::vector<int> touched;
    const int chunks = int(chunk_losses.size());
    constexpr int Ahead = 4;
    for (int c = 0; c < chunks; ++c) {
        const int* starts = &bucket_starts[std::size_t(c) * (PieceSquareFeatures + 1)];
        const Occurrence* occ = chunk_occurrences[c].data();
        const int begin = starts[lo], end = starts[hi];
        for (int n = begin; n < end; ++n) {
            // Rows are scattered over a large table, so the row and gradient needed four entries
            // later are fetched early, 16 floats (64 bytes) at a time. The test keeps the
            // look-ahead within this part's entries.
            if (n + Ahead < end) {
                const float* next = &row_gradient[std::size_t(occ[n + Ahead].row) * HalfSize];
                for (int i = 0; i < HalfSize; i += 16) {
                    __builtin_prefetch(next + i, 1);
                    __builtin_prefetch(occ[n + Ahead].gradient + i);
                }
            }
            const int row = occ[n].row;
            if (!row_touched[row]) {
                row_touched[row] = 1;
                touched.push_back(row);
            }
            float* g = &row_gradient[std::size_t(row) * HalfSize];
            const float* d = occ[n].gradient;
            for (int i = 0; i < HalfSize; ++i)
                g[i] += d[i];
        }
    }
    // Rows in ascending order, so each factoriser sum has a fixed order too.
    std::sort(touched.begin(), touched.end());
    for (int row : touched) {
        // Undoes king_base + ps, which relies on king_base being a multiple of
        // PieceSquareFeatures.
        int ps = row % PieceSquareFeatures;
        std::size_t at = std::size_t(row) * HalfSize;
        float* fg = &factor_gradient[std::size_t(ps) * HalfSize];
        // Has to precede the adam call below, which zeroes the row's gradient.
        for (int i = 0; i < HalfSize; ++i)
            fg[i] += row_gradient[at + i];
        factor_touched[ps] = 1;
        adam(&model.input_weights[at], &row_m[at], &row_v[at], &row_gradient[at], HalfSize, lr_t, InputWeightLimit,
             keep);
        row_touched[row] = 0;
    }
    for (int ps = lo; ps < hi; ++ps) {
        // An untouched factoriser row is skipped whole, so its averages do not decay either.
        if (!factor_touched[ps])
            continue;
        std::size_t at = std::size_t(ps) * HalfSize;
        adam(&model.factor_weights[at], &factor_m[at], &factor_v[at], &factor_gradient[at], HalfSize, lr_t,
             InputWeightLimit, keep);
        factor_touched[ps] = 0;
    }
}

double Trainer::loss(std::span<const PackedPosition> records) {
    const std::size_t n = records.size();
    const std::size_t chunks = (n + ChunkSize - 1) / ChunkSize;
    // Each chunk has its own slot, written by the one thread that took it, so no lock is needed
    // and the final sum has a fixed order.
    std::vector<double> losses(chunks, 0.0);
    std::atomic<std::size_t> next{0};
    const double scale = settings.sigmoid_scale;
    // While training rounded weights, the loss is the rounded model's.
    const RoundedWeightsScope rounded(model, float_dense, settings.rounded_weights);
    pool.run([&](int) {
        Activations act;
        for (std::size_t c; (c = next.fetch_add(1)) < chunks;) {
            double l = 0;
            for (std::size_t s = c * ChunkSize; s < std::min(n, (c + 1) * ChunkSize); ++s) {
                forward(model, extract_features(records[s], false), act);
                double p = sigmoid(OutputScale * act.output * material_scale(records[s]) / 1024.0 / scale);
                double d = p - target_of(records[s], settings.blend, scale);
                l += d * d;
            }
            losses[c] = l;
        }
    });
    double total = 0;
    for (double l : losses)
        total += l;
    return n ? total / double(n) : 0.0;
}

}  // namespace Varnok::Training

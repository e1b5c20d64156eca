#pragma once

// Mini-batch training of the float model with Adam.
//
// Each batch is cut into fixed chunks of positions. Threads take chunks, run
// the forward and backward pass of each position, add the dense parameters'
// gradients into the chunk's own buffer and list the chunk's active features
// sorted by piece-square index (a stable counting sort, so each row's entries
// stay in position order). The input layer is then updated sparsely: only the
// rows of the features active in the batch are touched. The piece-square
// indices are cut into parts of about equal work; a thread takes a part and
// with it every HalfKP row and the factoriser row of those indices, which it
// sums over the chunks in order. Every sum therefore has one fixed order, and
// a run gives the same network for any number of threads; threads take
// chunks and parts as they come free, so a busy core slows nobody else.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "model.h"
#include "training_data.h"

namespace Varnok::Training {

// The sigmoid scale (engine units) whose slope at 0 matches the slope of the
// engine's win-rate model: expected score = sigmoid(v / scale).
double default_sigmoid_scale();

struct TrainSettings {
    int threads = 1;
    int batch_size = 16384;
    double learning_rate = 3e-3;
    // Weight of the search score in the target; the game result has the rest.
    double blend = 0.7;
    double sigmoid_scale = default_sigmoid_scale();
    // Also learn from the file-mirrored copy (which is the colour-flipped copy
    // for these features), choosing one of the two at random each epoch.
    bool augment = true;
    std::uint64_t seed = 1;
    // Forward and backward with the hidden and output weights rounded to the
    // engine's integer steps, while the float weights take the gradients, so
    // that the model learns to be what the engine will compute: 8-bit hidden
    // weights are coarse. Switched on early (epoch 6 of 14) it helps; only for
    // the last few epochs of a float-trained model it did harm.
    bool rounded_weights = false;
    // Decoupled (AdamW) weight decay: every Adam step first shrinks the
    // weights it updates by learning rate x this (biases are left alone).
    // Input rows are updated only when active, so they decay only then.
    double weight_decay = 0;
};

// The learning rate over a run of `epochs` epochs. Cosine falls along half a
// cosine, batch by batch, from start at the first batch to end after the
// last; exponential multiplies start by decay after each epoch.
struct LearningRateSchedule {
    enum Kind { Cosine, Exponential };
    Kind kind = Cosine;
    double start = 3e-3;
    double end = 3e-5;
    double decay = 0.85;
    int epochs = 12;

    // The rate after `progress` epochs (fractions are batches inside an epoch).
    double at(double progress) const;
};

// The training target of a record: a blend of the sigmoid of its search score
// and its game result, both from the side to move's view.
double target_of(const PackedPosition& record, double blend, double sigmoid_scale);

// Runs one job on every worker at once and waits for all of them.
class WorkerPool {
public:
    explicit WorkerPool(int count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return int(workers.size()) + 1; }
    // job(index) for index 0..size()-1; index 0 runs on the calling thread.
    void run(const std::function<void(int)>& job);

private:
    void work(int index);

    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable wake, done;
    const std::function<void(int)>* current = nullptr;
    std::uint64_t generation = 0;
    int running = 0;
    bool quitting = false;
};

class Trainer {
public:
    Trainer(Model& model, const TrainSettings& settings);

    // Called after every batch with the positions done and the epoch's total.
    using Progress = std::function<void(std::size_t done, std::size_t total)>;

    // One pass over the records in an order drawn from the seed and the epoch
    // number (at most `limit` of them when limit > 0); returns the mean loss.
    double train_epoch(std::span<const PackedPosition> records, int epoch, std::size_t limit = 0,
                       const Progress& progress = {});
    // Mean loss of the model on the records, unmirrored; changes nothing.
    double loss(std::span<const PackedPosition> records);

    void set_learning_rate(double lr) { settings.learning_rate = lr; }
    // From now on every batch takes its learning rate from the schedule.
    void set_schedule(const LearningRateSchedule& s) { schedule = s; }
    void set_rounded_weights(bool on) { settings.rounded_weights = on; }
    const TrainSettings& current_settings() const { return settings; }

private:
    static constexpr int ChunkSize = 128;

    double train_batch(std::span<const PackedPosition> records, std::span<const std::uint32_t> order,
                       std::span<const std::uint8_t> mirrored);
    void update_dense(std::size_t begin, std::size_t end, float lr_t);
    void update_input_rows(int lo, int hi, float lr_t);

    Model& model;
    TrainSettings settings;
    WorkerPool pool;
    std::uint64_t step = 0;
    float keep = 1;  // this step's weight decay factor
    std::optional<LearningRateSchedule> schedule;

    // Per batch.
    std::vector<PositionFeatures> features;
    std::vector<std::array<std::array<float, HalfSize>, 2>> sum_gradients;
    std::vector<float> chunk_gradients;  // chunks x DenseSize
    std::vector<float> float_dense;      // the float weights while the rounded ones are in the model
    std::vector<double> chunk_losses;
    // Active features of each chunk, sorted by piece-square index: the row and
    // the gradient of the view it is active in; bucket_starts has the start of
    // every index and the end (PieceSquareFeatures + 1 entries per chunk).
    struct Occurrence {
        int row;
        const float* gradient;
    };
    std::vector<std::vector<Occurrence>> chunk_occurrences;
    std::vector<int> bucket_starts;
    std::vector<int> part_bounds;  // part p holds piece-square [bounds[p], bounds[p+1])

    // Adam state.
    std::vector<float> dense_gradient, dense_m, dense_v, dense_limit;
    std::vector<std::uint8_t> dense_decays;  // 1 for the weights, 0 for the biases
    std::vector<float> row_gradient, row_m, row_v;  // input rows
    std::vector<float> factor_gradient, factor_m, factor_v;
    std::vector<std::uint8_t> row_touched, factor_touched;
};

}  // namespace Varnok::Training

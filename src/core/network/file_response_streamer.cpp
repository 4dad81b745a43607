/*
 * Sends a range of a file as a coroutine that alternates between reading a chunk and waiting for
 * libsoup to write one. Each read first takes a grant from the shared budget, and the grant goes
 * back when its chunk is written or the reply ends, so memory use follows the client's pace. The
 * message's hooks drive the waiting side: they return grants, record progress and wake the
 * coroutine, which stays alive until the message closes.
 */
#include "core/network/file_response_streamer.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/network/byte_chunk.h"
#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("LocalHttpServer");

}  // namespace

void FileResponseStreamer::start(SoupServerMessage* message, GObjectPtr<GFileInputStream> file,
                                 uint64_t offset, uint64_t length, std::string requestPath,
                                 const FileResponseResources& resources) {
    auto streamer = std::make_shared<FileResponseStreamer>(message, std::move(file), offset, length,
                                                           std::move(requestPath), resources);
    resources.park->add(streamer);
    streamer->run().detach();
}

// Closing cancels a file read in flight and also wakes the coroutine, which may be waiting for a
// write that will no longer come.
FileResponseStreamer::FileResponseStreamer(SoupServerMessage* message,
                                           GObjectPtr<GFileInputStream> file, uint64_t offset,
                                           uint64_t length, std::string requestPath,
                                           const FileResponseResources& resources)
    : watch_(message, {.onWroteChunk = [this] { onChunkWritten(); },
                       .onWroteData = [this] { lastProgress_ = StalledResponsePark::Clock::now(); },
                       .onClosed =
                           [this] {
                               cancellable_.cancel();
                               wake();
                           }}),
      file_(std::move(file)),
      offset_(offset),
      remaining_(length),
      requestPath_(std::move(requestPath)),
      budget_(resources.budget) {
    setSendBuffer(budget_->limits().initialSendBuffer);
}

// With nothing left to write, any wait is for the disk and not the client, so the reply does not
// count as stalled.
std::optional<StalledResponsePark::Clock::time_point> FileResponseStreamer::waitingSince() const {
    if (unwrittenAppended_ == 0) {
        return std::nullopt;
    }
    return lastProgress_;
}

// A fixed size also ends the system's own growth of the buffer, which would otherwise let
// each client that never reads hold megabytes of kernel memory.
void FileResponseStreamer::setSendBuffer(int bytes) {
    if (GSocket* socket = watch_.socket(); socket != nullptr && bytes > 0) {
        setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
}

FileResponseStreamer::~FileResponseStreamer() {
    releaseGrants();
}

// Chunks are written in the order they were appended, so the front grant belongs to the chunk just
// written. The deque can already be empty here once releaseGrants() has run.
void FileResponseStreamer::onChunkWritten() {
    --unwrittenAppended_;
    if (!grants_.empty()) {
        taken_ += grants_.front().bytes;
        budget_->release(grants_.front());
        grants_.pop_front();
    }
    wake();
}

void FileResponseStreamer::releaseGrants() {
    for (const auto& grant : grants_) {
        budget_->release(grant);
    }
    grants_.clear();
}

// A small chunk waits alone; a large one may have a second read behind it.
bool FileResponseStreamer::mayReadAhead() const {
    return grants_.empty() || (grants_.size() == 1 && grants_.front().large);
}

void FileResponseStreamer::wake() {
    wakePending_ = true;
    wake_.complete();
}

// A wake that arrives while the coroutine is busy reading stays in wakePending_ and makes the next
// call return at once, so it is not lost. Several wakes merge into one, which is why callers test
// their condition again in a loop.
Task<void> FileResponseStreamer::nextWake() {
    if (!wakePending_) {
        wake_ = Completer<void>();
        co_await wake_.wait();
    }
    wakePending_ = false;
}

Task<void> FileResponseStreamer::run() {
    auto self = shared_from_this();
    bool failed = false;
    try {
        co_await streamRange();
    } catch (...) {
        failed = true;
        if (watch_.isOpen()) {
            kLogger.error("Erreur lors du traitement de " + requestPath_, std::current_exception());
            // Once part of the body has been handed over, the status can no longer change, so
            // cutting the connection is how the client learns the reply is incomplete. Before
            // that, a 500 can still replace it.
            if (appendedAny_) {
                watch_.abortConnection();
            } else {
                watch_.replaceWithError(SOUP_STATUS_INTERNAL_SERVER_ERROR);
            }
        }
    }
    // Stays until the message ends, to notice a client that left before the end.
    while (watch_.isOpen()) {
        co_await nextWake();
    }
    // Chunks that were never written still hold grants if the client left early; the shared budget
    // gets them back here without waiting for the destructor.
    releaseGrants();
    if (!watch_.bodyWritten() && !failed) {
        kLogger.info("Connexion client interrompue (" + requestPath_ + ")");
    }
}

Task<void> FileResponseStreamer::streamRange() {
    GError* error = nullptr;
    if (offset_ > 0 && !g_seekable_seek(G_SEEKABLE(file_.get()), static_cast<goffset>(offset_),
                                        G_SEEK_SET, nullptr, &error)) {
        throwIfGError(error, ErrorContext::file);
    }
    auto* input = G_INPUT_STREAM(file_.get());
    while (remaining_ > 0 && watch_.isOpen()) {
        if (!mayReadAhead()) {
            co_await nextWake();
            continue;
        }
        // Taken before the read starts, so that mayReadAhead() counts the chunk while it is still
        // being read.
        grants_.push_back(budget_->acquire(taken_, remaining_));
        if (grants_.back().large && !largeBuffer_) {
            largeBuffer_ = true;
            setSendBuffer(budget_->limits().provenSendBuffer);
        }
        const size_t wanted = grants_.back().bytes;
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(input, wanted, G_PRIORITY_DEFAULT, cancellable_.get(),
                                            cb, data);
        });
        ByteChunk chunk =
            ByteChunk::adopt(g_input_stream_read_bytes_finish(input, result.get(), &error));
        // The close hook cancels the read, so an error here is usually just that cancellation; it
        // is freed and not reported as a failure.
        if (!watch_.isOpen()) {
            g_clear_error(&error);
            co_return;
        }
        throwIfGError(error, ErrorContext::file);
        // An empty read without an error is the end of the file, reached while remaining_ still
        // promises bytes to the client.
        if (chunk.empty()) {
            throw FileError("Fichier raccourci pendant l'envoi : " + requestPath_);
        }
        remaining_ -= chunk.size();
        appendedAny_ = true;
        // The clock starts when the backlog goes from 0 to 1 chunk. Restarting it for a second
        // chunk would hide how long the client has left the first one unread.
        if (unwrittenAppended_++ == 0) {
            lastProgress_ = StalledResponsePark::Clock::now();
        }
        watch_.append(chunk);
    }
    watch_.completeBody();
}

}  // namespace pelora

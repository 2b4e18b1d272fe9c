// How an access cursor follows the engine's change notifications: the cached window moves,
// gains or loses rows exactly as the engine's row window for this handle did.
#include <cstring>

#include "tables/AC.h"
#include "tables/Database.h"

namespace tarvix::tables {

namespace {
constexpr const char* kBadReply = "Неверный отклик сервера";
constexpr const char* kBadMove = "Неверный отклик изменения";
}  // namespace

// Kind 2 takes a row above the cached block, so only its first row number drops; kind 4 takes a
// cached row and shortens the block; kind 3 takes a cached row but keeps a full block full; kind 5
// touches the count alone. With rows 10 to 13 cached and a window of 4, kind 3 for row 11 moves
// two images up and puts the supplied one into the last slot.
void AC::Removed(int r, std::uint32_t kind, const std::uint8_t* image, bool imageForRemoval) {
    if (cachedFirst_ >= 0) {
        if (kind == 2) {
            if (r >= cachedFirst_) Fatal(kBadReply);
            --cachedFirst_;
        } else if (kind == 3 || kind == 4) {
            const int idx = r - cachedFirst_;
            if (idx < 0 || idx >= cachedCount_ || (kind == 3 && cachedCount_ != window_)) Fatal(kBadReply);
            std::uint8_t* at = cache_.data() + std::size_t(idx) * imageSize_;
            std::uint32_t rec = 0;
            std::memcpy(&rec, at, 4);
            // The chosen record has left its place in the block; 0 marks that, distinct from the
            // initial −1.
            if (chosenRecord >= 0 && rec == static_cast<std::uint32_t>(chosenRecord)) chosenRecord = 0;
            std::memmove(at, at + imageSize_, std::size_t(cachedCount_ - idx - 1) * imageSize_);
            std::uint8_t* last = cache_.data() + std::size_t(cachedCount_ - 1) * imageSize_;
            if (kind == 4) {
                --cachedCount_;
            } else if (image && imageForRemoval) {
                std::memcpy(last, image, imageSize_);
            } else {
                // The slot is stale until the insertion of the same move pushes it out.
                std::memset(last, 0, imageSize_);
            }
        } else if (kind != 5) {
            Fatal(kBadReply);
        }
    }
    --rows_;
}

// Kind 6 inserts above the block, kind 7 inside it or directly after its last row, and kind 8
// changes the count alone. An index beyond cachedCount_ is refused, since it would leave an
// unfilled gap.
void AC::Added(int r, std::uint32_t kind, const std::uint8_t* image) {
    if (cachedFirst_ >= 0) {
        if (kind == 6) {
            if (r >= cachedFirst_) Fatal(kBadReply);
            ++cachedFirst_;
        } else if (kind == 7) {
            const int idx = r - cachedFirst_;
            if (!image || idx < 0 || idx >= window_ || idx > cachedCount_) Fatal(kBadReply);
            // In a full block the last row drops out: with 4 of 4 slots used and index 1, keep is
            // 3 and two images move down. With 2 used and index 2 nothing moves and the row is
            // appended.
            const int keep = cachedCount_ < window_ ? cachedCount_ : window_ - 1;
            std::uint8_t* at = cache_.data() + std::size_t(idx) * imageSize_;
            std::memmove(at + imageSize_, at, std::size_t(keep - idx) * imageSize_);
            std::memcpy(at, image, imageSize_);
            if (cachedCount_ < window_) ++cachedCount_;
        } else if (kind != 8) {
            Fatal(kBadReply);
        }
    }
    ++rows_;
}

void AC::OnNotification(const net::Notification& n, bool own) {
    std::vector<std::uint8_t> image(imageSize_, 0);
    const std::uint8_t* p = n.payload.data();
    const std::uint8_t* end = p + n.payload.size();
    lastOwn = own;
    switch (n.kind) {
        case 0: {
            // The cached images still carry the old record numbers here, so the selected record is
            // looked up before the cache is dropped below. The value stays 0 when the selected row
            // cannot be identified.
            reselectRecord = 0;
            const int sel = listener ? listener->SelectedRow() : -1;
            if (sel >= 0 && sel < rows_) {
                if (const std::uint8_t* row = CachedRow(sel)) {
                    std::uint32_t rec = 0;
                    std::memcpy(&rec, row, 4);
                    reselectRecord = rec;
                } else if (!db_.RequestInProgress()) {
                    // The buffer was rebuilt by another session's change and may have lost
                    // the row: one that cannot be read leaves nothing to reselect, it does
                    // not stop the program.
                    net::Bytes reply;
                    const std::uint16_t st = db_.Execute(
                        net::req::ReadRow(buffer_, static_cast<std::uint32_t>(sel)), reply, tab_->Base() != 0);
                    if (st == 0 && reply.size() >= net::kHeaderSize) {
                        const std::uint8_t* cur = reply.data() + net::kHeaderSize;
                        if (ParseRow(cur, reply.data() + reply.size(), image.data())) {
                            std::uint32_t rec = 0;
                            std::memcpy(&rec, image.data(), 4);
                            reselectRecord = rec;
                        }
                    }
                }
            }
            cachedFirst_ = -1;
            cachedCount_ = 0;
            if (listener) listener->Repaint();
            return;
        }
        case 1:
            Fatal("Ошибка буфера");
        case 2: case 3: case 4: case 5: {
            const bool has = n.kind == 3 && ParseRow(p, end, image.data());
            if (n.kind == 3 && (!has || p != end)) Fatal(kBadReply);
            Removed(n.row, n.kind, image.data(), true);
            if (listener) listener->RowRemoved(n.row);
            return;
        }
        case 6: case 7: case 8: {
            const bool has = n.kind == 7 && ParseRow(p, end, image.data());
            if (n.kind == 7 && (!has || p != end)) Fatal(kBadReply);
            Added(n.row, n.kind, has ? image.data() : nullptr);
            if (listener) listener->RowInserted(n.row, own);
            return;
        }
        case 9: {
            net::MoveHead m;
            if (!net::ReadMoveHead(n.payload, m)) Fatal(kBadMove);
            p += net::kMoveHeadSize;
            const bool has = p != end;
            if (has && (!ParseRow(p, end, image.data()) || p != end)) Fatal(kBadMove);
            // A move carries at most one image. For an insertion of kind 7 it is the moved row;
            // for a removal of kind 3 without such an insertion it is the row entering at the
            // bottom of the block, which with first row 10 and a window of 4 must be row 13. The
            // checks use the positions from before the move, so they precede any change to the
            // cache.
            const bool forRemoval = m.removalKind == 3 && m.insertionKind != 7;
            if (m.removalKind == 3 && cachedFirst_ >= 0 && forRemoval &&
                (!has || cachedFirst_ + window_ - 1 != n.row))
                Fatal(kBadMove);
            if (m.insertionKind == 7 && cachedFirst_ >= 0 && (!has || m.newRow != n.row)) Fatal(kBadMove);
            // A side with a negative row is skipped and must have the kind that leaves the cache
            // alone; a one-sided move therefore changes the count by one.
            if ((m.oldRow < 0 && m.removalKind != 5) || (m.newRow < 0 && m.insertionKind != 8)) Fatal(kBadMove);
            // Removal comes first, so newRow counts in the list without the old row. Cached A B C
            // D with B moving to index 2 becomes A C D and an empty slot, then A C B D.
            if (m.oldRow >= 0) Removed(m.oldRow, m.removalKind, image.data(), forRemoval);
            if (m.newRow >= 0)
                Added(m.newRow, m.insertionKind, m.insertionKind == 7 ? image.data() : nullptr);
            if (listener) {
                if (m.oldRow >= 0 && m.newRow >= 0) listener->RowMoved(m.oldRow, m.newRow, own);
                else if (m.oldRow >= 0) listener->RowRemoved(m.oldRow);
                else if (m.newRow >= 0) listener->RowInserted(m.newRow, own);
            }
            return;
        }
        default:
            Fatal("Неверный отклик:" + std::to_string(n.kind));
    }
}

}  // namespace tarvix::tables

#pragma once
// The web page made beside the bulletin that it shows: the bulletin's bytes,
// as they are written, played onto the screen model (screen/screen.h), its
// rows made into the page's markup (bulletin/web_page.h) and written to the
// page's new file (files::BulletinFile), which the run then puts in place
// with the bulletins.
//
// A bulletin of a few megabytes is made into the page by the thread that
// writes it, as it writes it. Beyond that helper threads take over, so that
// the run does not wait for the page: the bytes pass to one in a few blocks
// of fixed size, so the memory stays the same whatever the size of the
// bulletin, and it plays them and makes the markup, which a second one
// writes while the first makes the next piece.

#include <cstddef>
#include <memory>
#include <string_view>

#include "bulletin/web_page.h"
#include "files/files.h"
#include "screen/screen.h"

namespace quelt::bulletin {

// How the page's making ended: 0, or the first failure of a write to the
// page's new file or of finishing it, with the host's error.
struct PageOutcome {
    files::FileCode code = 0;
    int host_error = 0;
    bool while_finishing = false;  // the failure came from finishing the file
};

class PageFeed {
  public:
    // `page` is created and stays the feed's to write to and finish until
    // Wait has returned.
    PageFeed(const screen::CodePage& code_page, const PageHeading& heading,
             files::BulletinFile& page);
    PageFeed(const PageFeed&) = delete;
    PageFeed& operator=(const PageFeed&) = delete;
    // Stops the helper, and so every write to the page.
    ~PageFeed();

    // The bulletin's next bytes, in order (from whichever thread writes it).
    void Feed(std::string_view bytes);
    // After the bulletin's last byte: the rows still on the screen go to the
    // page, the document is ended and the page's file finished (written and
    // synced), by the helper where it makes the page.
    void End();
    // Waits for End's work, and tells how it went.
    PageOutcome Wait();

    // True once a helper thread has taken over the page.
    bool Helped() const { return helped_; }

  private:
    struct Helpers;

    // Writes a piece of the page's markup, or hands it to the helper that writes.
    void WriteMarkup(std::string_view markup);
    void WritePiece(std::string_view markup);
    // Writes the pieces that the helper hands on, in the writing helper.
    void WritePassedPieces();
    void FinishPage();
    void StartHelper();
    // Plays the bytes that the run's thread passes, in the helper.
    void PlayPassedBytes();
    // After the last byte: the rows still on the screen, the document's end
    // and the page's file finished.
    void MakeTheRest();

    files::BulletinFile& page_;
    PageWriter writer_;
    screen::Screen screen_{writer_};
    PageOutcome outcome_;
    std::size_t bytes_fed_ = 0;
    bool helper_failed_ = false;
    bool helped_ = false;
    bool ended_ = false;
    std::unique_ptr<Helpers> helpers_;
};

}  // namespace quelt::bulletin

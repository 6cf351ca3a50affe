// The compressor dialog without a display: the host's chooser picks from the
// compressors that take the input, and the choice fills the caller's COMPVARS.
#include "vcm_fourcc.h"
#include "vcm_message.h"
#include "win32/host_handler.h"

#include <platform/host.h>
#include <platform/vcm.h>

#include <string_view>
#include <vector>

namespace {

HostHandler<CompressorChooser> g_chooser;

// A compressor to choose from, with the defaults used when the choice names no usable quality or
// key frame rate.
struct Offer {
  ICINFO info;
  LONG defaultQuality;
  LONG defaultKey;
};

// The default the compressor answers, or fallback when it has none.
LONG AskDefault(HIC hic, UINT msg, LONG fallback) {
  DWORD value = 0;
  // The compressor writes its answer through the pointer in the first parameter; value counts only
  // if it also reports ICERR_OK.
  return ICSendMessage(hic, msg, MessageParam(&value), 0) == ICERR_OK ? static_cast<LONG>(value) : fallback;
}

// The uncompressed entry comes first, then every compressor that opens and,
// unless all are wanted, accepts the input.
std::vector<Offer> GatherOffers(UINT flags, const BITMAPINFO* in) {
  std::vector<Offer> offers;
  Offer uncompressed{};
  uncompressed.info.dwSize = sizeof(ICINFO);
  uncompressed.info.fccType = ICTYPE_VIDEO;
  uncompressed.info.fccHandler = FOURCC_DIB;
  // copy adds no terminator. The zeroed struct and the length of one less than the array leave a 0
  // at the end.
  std::u16string_view(u"Uncompressed").copy(uncompressed.info.szName, std::size(uncompressed.info.szName) - 1);
  std::u16string_view(u"Full frames (uncompressed)")
      .copy(uncompressed.info.szDescription, std::size(uncompressed.info.szDescription) - 1);
  uncompressed.defaultQuality = ICQUALITY_DEFAULT;
  offers.push_back(uncompressed);

  ICINFO listed;
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &listed); ++i) {
    // Query mode is enough, as the compressor is only asked about formats and defaults and is
    // closed again below.
    HIC hic = ICOpen(ICTYPE_VIDEO, listed.fccHandler, ICMODE_QUERY);
    if (!hic) continue;
    // Without an input format there is nothing to test, so each compressor that opens is offered.
    bool accepted = (flags & ICMF_CHOOSE_ALLCOMPRESSORS) || !in ||
                    ICSendMessage(hic, ICM_COMPRESS_QUERY, MessageParam(in), 0) == ICERR_OK;
    if (accepted) {
      Offer offer{listed, AskDefault(hic, ICM_GETDEFAULTQUALITY, ICQUALITY_DEFAULT),
                  AskDefault(hic, ICM_GETDEFAULTKEYFRAMERATE, 0)};
      // The compressor's own description where it gives one.
      ICINFO own{};
      // Type and handler are put back from the listing, because the choice is matched and the
      // compressor reopened by the listed handler. An empty name keeps the listed entry.
      if (ICGetInfo(hic, &own, sizeof(own)) > 0 && own.szName[0]) {
        own.fccType = listed.fccType;
        own.fccHandler = listed.fccHandler;
        offer.info = own;
      }
      offers.push_back(offer);
    }
    ICClose(hic);
  }
  return offers;
}

}  // namespace

void HostSetCompressorChooser(CompressorChooser chooser, void* context) {
  g_chooser.Install(chooser, context);
}

BOOL ICCompressorChoose(HWND hwnd, UINT uiFlags, LPVOID pvIn, LPVOID /*lpData*/, PCOMPVARS pc, LPSTR lpszTitle) {
  if (!pc || pc->cbSize != static_cast<LONG>(sizeof(COMPVARS))) return FALSE;
  const auto [chooser, context] = g_chooser.Get();
  if (!chooser) return FALSE;

  auto* in = static_cast<const BITMAPINFO*>(pvIn);
  std::vector<Offer> offers = GatherOffers(uiFlags, in);
  std::vector<CompressorEntry> entries;
  entries.reserve(offers.size());
  for (const Offer& o : offers)
    entries.push_back(CompressorEntry{o.info.fccType, o.info.fccHandler, o.info.dwFlags, o.info.szName,
                                      o.info.szDescription, o.defaultQuality, o.defaultKey});

  // A valid record makes its settings the starting choice. Otherwise that is uncompressed, with a
  // key rate of -1, which turns into the compressor's default below if the chooser leaves it.
  bool earlier = (pc->dwFlags & ICMF_COMPVARS_VALID) != 0;
  CompressorChoice choice = earlier ? CompressorChoice{pc->fccHandler, pc->lQ, pc->lKey, pc->lDataRate}
                                    : CompressorChoice{FOURCC_DIB, ICQUALITY_DEFAULT, -1, 0};
  if (!chooser(hwnd, lpszTitle ? lpszTitle : "", uiFlags, in ? &in->bmiHeader : nullptr, entries.data(),
               static_cast<int>(entries.size()), &choice, context))
    return FALSE;

  const Offer* chosen = nullptr;
  // The chooser may answer any handler, so it is looked up among the offers; one that was not
  // offered ends the call with the record untouched.
  for (const Offer& o : offers)
    if (SameFourcc(o.info.fccHandler, choice.fccHandler)) chosen = &o;
  if (!chosen) return FALSE;
  HIC hic = nullptr;
  // Uncompressed frames need no driver, so hic stays null for them.
  if (chosen->info.fccHandler != FOURCC_DIB) {
    // Opened before the earlier compressor is freed, so that a failure here leaves the caller's
    // record as it was.
    hic = ICOpen(ICTYPE_VIDEO, chosen->info.fccHandler, ICMODE_COMPRESS);
    if (!hic) return FALSE;
  }

  // The record's earlier compressor gives way to the new one.
  if (earlier) ICCompressorFree(pc);
  pc->dwFlags = ICMF_COMPVARS_VALID;
  pc->hic = hic;
  pc->fccType = ICTYPE_VIDEO;
  pc->fccHandler = chosen->info.fccHandler;
  // Out-of-range values, ICQUALITY_DEFAULT among them, give way to the compressor's default: with
  // a default of 7500, a choice of 12000 becomes 7500.
  pc->lQ = choice.lQ >= ICQUALITY_LOW && choice.lQ <= ICQUALITY_HIGH ? choice.lQ : chosen->defaultQuality;
  // Zero is kept as a choice of its own; only a negative rate asks for the default.
  pc->lKey = choice.lKey >= 0 ? choice.lKey : chosen->defaultKey;
  pc->lDataRate = choice.lDataRate > 0 ? choice.lDataRate : 0;
  pc->lFrame = 0;
  pc->lKeyCount = 0;
  return TRUE;
}

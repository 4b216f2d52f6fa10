/*
 * Holds the setup screen's document as two constant strings: the markup, with fixed ids and an
 * empty #rows, and a style sheet. The markup links its style as setup.rcss.
 * Context::LoadDocumentFromMemory fetches every linked sheet by its href through the host's
 * FileInterface, with a limit of 1 MiB, so the host must serve that name through its file
 * interface for the sheet to apply. When that load fails, the whole document fails to load. The
 * ids and class names here are what the code that fills and updates the screen looks up.
 */
#include "setup_ui/assets.h"

namespace setup_ui::assets {

// Element ids are the only hooks. #rows starts empty, and #browse, #start and #again are the
// elements that clicks reach through the context's hit test. The markup has no inline style block,
// so the cascade comes entirely from the linked sheet.
const char* const kDocumentRml =
    R"RML(<!-- The disk-setup screen: rows are made at run time, texts come from the session's config. -->
<rml>
<head>
<link type="text/rcss" href="setup.rcss"/>
</head>
<body>
<div id="screen">
<h1 id="title">Setup</h1>
<p id="message">Choose your files to continue.</p>
<div id="panel">
<div id="rows"></div>
<div id="chooser"><button id="browse">Choose files</button><p id="hint">or one archive</p></div>
<div id="progress"><div id="progress-fill"></div></div>
<p id="status"></p>
<div id="actions"><button id="start">Start</button><button id="again">Choose different files</button></div>
</div>
<p id="footer"></p>
</div>
</body>
</rml>
)RML";

// Uses only the style parser's subset: type, id, class and :hover selectors, descendant
// combinators and groups. The state classes match names in the session model: .provided and
// .rejected on rows match FileEntry's flags, and rejected, failed and accepted on #status match
// SessionStatus and failed(). #progress starts hidden, with its fill at 0% width. Media blocks
// only override earlier declarations, and later rules win between equal specificities, so
// overlapping blocks stack in source order. For example, a viewport 450dp high meets both
// max-height 700dp and 500dp, and #title ends at 18dp, not 24dp.
const char* const kDocumentRcss =
    R"RCSS(/* A flat dark theme in density-independent pixels: plain boxes, borders and text only. */
div, p, h1 { display: block; }
body { font-family: setup; font-size: 19dp; color: #e8ecf4; background-color: #0b0e14; width: 100%; height: 100%; }
#screen { display: block; height: 100%; padding: 3% 4%; }
#title { display: block; font-size: 32dp; color: #ffffff; }
#message { display: block; color: #8b93a7; margin-top: 6dp; }
#panel { display: block; background-color: #141926; border: 1dp #232b3e; padding: 3% 4%; margin-top: 18dp; }
#rows { display: flex; flex-direction: column; }
.row { display: flex; flex-direction: row; align-items: center; width: 100%; min-height: 44dp; padding-top: 6dp; padding-bottom: 6dp; }
.row .mark { display: block; width: 30dp; height: 30dp; margin-right: 16dp; background-color: #1b2233; border: 2dp #3a4560; text-align: center; font-size: 20dp; color: #8b93a7; }
.row.provided .mark { background-color: #4fc98a; border: 2dp #4fc98a; color: #0b0e14; }
.row .label { display: block; color: #8b93a7; font-size: 20dp; }
.row.provided .label { color: #e8ecf4; }
.row.rejected .mark { background-color: #ff6b6b; border: 2dp #ff6b6b; color: #0b0e14; }
.row.rejected .label { color: #ff6b6b; }
#chooser { display: block; max-width: 420dp; margin-top: 20dp; }
#browse { display: block; background-color: #1d2740; border: 1dp #2f3d5c; color: #e8ecf4; font-size: 20dp; padding: 16dp; text-align: center; }
#browse:hover { background-color: #253252; }
#hint { display: block; color: #8b93a7; font-size: 16dp; margin-top: 10dp; }
#progress { display: block; height: 10dp; background-color: #232b3e; margin-top: 18dp; visibility: hidden; }
#progress-fill { display: block; width: 0%; height: 10dp; background-color: #5aa2ff; }
#status { display: block; margin-top: 16dp; color: #8b93a7; min-height: 26dp; font-size: 18dp; }
#status.rejected, #status.failed { color: #ff6b6b; }
#status.accepted { color: #4fc98a; }
#actions { display: block; max-width: 420dp; margin-top: 6dp; }
#start { display: block; background-color: #5aa2ff; border: 1dp #5aa2ff; color: #0b0e14; font-size: 20dp; padding: 16dp; text-align: center; }
#start:hover { background-color: #6fb0ff; }
#start.disabled { background-color: #2a3348; border: 1dp #2a3348; color: #66708a; }
#again { display: block; margin-top: 12dp; background-color: #141926; border: 1dp #2f3d5c; color: #8b93a7; font-size: 18dp; padding: 13dp; text-align: center; }
#footer { display: block; margin-top: 18dp; color: #66708a; font-size: 16dp; }

/* Short viewports. */
@media (max-height: 700dp) {
    #screen { padding: 2% 3%; }
    #title { font-size: 24dp; }
    #message { font-size: 17dp; margin-top: 2dp; }
    #panel { margin-top: 10dp; padding: 2% 3%; }
    .row { min-height: 30dp; padding-top: 1dp; padding-bottom: 1dp; }
    .row .mark { width: 22dp; height: 22dp; font-size: 15dp; margin-right: 12dp; }
    .row .label { font-size: 17dp; }
    #chooser { width: 300dp; margin-top: 10dp; }
    #browse { font-size: 18dp; padding: 11dp; }
    #hint { font-size: 15dp; margin-top: 6dp; }
    #status { min-height: 20dp; font-size: 16dp; margin-top: 10dp; }
    #actions { width: 300dp; margin-top: 4dp; }
    #start { font-size: 18dp; padding: 11dp; }
    #again { font-size: 16dp; padding: 9dp; margin-top: 8dp; }
    #footer { margin-top: 8dp; font-size: 14dp; }
}

/* Narrow viewports. */
@media (max-width: 640dp) {
    #screen { padding: 3% 3%; }
    #title { font-size: 22dp; }
    #message { font-size: 15dp; }
    .row { min-height: 34dp; padding-top: 3dp; padding-bottom: 3dp; }
    .row .mark { width: 22dp; height: 22dp; font-size: 15dp; margin-right: 12dp; }
    .row .label { font-size: 15dp; }
    #chooser { max-width: none; }
    #actions { max-width: none; }
    #browse { font-size: 16dp; padding: 12dp; }
    #start { font-size: 16dp; padding: 12dp; }
    #again { font-size: 16dp; padding: 12dp; }
    #hint { font-size: 13dp; }
    #footer { font-size: 13dp; }
}

/* Very short viewports, down to the smallest window (320 x 240): sizes in dp only, so the height does not grow
   with the width, and the buttons side by side. */
@media (max-height: 500dp) {
    #screen { padding: 6dp 12dp; }
    #title { font-size: 18dp; }
    #message { font-size: 14dp; margin-top: 0dp; }
    #panel { margin-top: 6dp; padding: 6dp 10dp; }
    .row { min-height: 24dp; padding-top: 0dp; padding-bottom: 0dp; }
    .row .mark { width: 18dp; height: 18dp; font-size: 13dp; margin-right: 10dp; }
    .row .label { font-size: 15dp; }
    #chooser { display: flex; flex-direction: row; align-items: center; width: auto; max-width: none; margin-top: 6dp; }
    #browse { font-size: 15dp; padding: 6dp 12dp; }
    #hint { font-size: 13dp; margin-top: 0dp; margin-left: 10dp; }
    #progress { height: 4dp; margin-top: 4dp; }
    #progress-fill { height: 4dp; }
    #status { font-size: 14dp; min-height: 17dp; margin-top: 4dp; }
    #actions { display: flex; flex-direction: row; width: auto; max-width: none; margin-top: 4dp; }
    #start { font-size: 15dp; padding: 6dp 16dp; }
    #again { font-size: 15dp; padding: 6dp 12dp; margin-top: 0dp; margin-left: 8dp; }
    #footer { font-size: 12dp; margin-top: 4dp; }
}

/* The smallest windows: only what is needed to choose the disks. */
@media (max-height: 330dp) {
    #message { display: none; }
    #hint { display: none; }
    #footer { display: none; }
}
)RCSS";

}  // namespace setup_ui::assets

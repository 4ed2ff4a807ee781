// The page half of the bridge. The application core sends commands, applied
// here through window.__vetrolog.apply(command); what the user does goes back
// as events through the "vetrolog" script message handler. Nothing here decides
// anything about the product: only the theme switch and the notice timer,
// which are purely visual, live in the page.

const NOTICE_MS = 3500;

// Keys the core may act on: named keys, and the search keys ("/", Ctrl+F).
// Other printable keys stay in the page.
const FORWARDED_KEYS = new Set([
  "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown",
  "Escape", "Home", "End", "PageUp", "PageDown", "/", "f", "F",
]);

// Fields whose every keystroke matters to the core (unsaved-changes marks).
const TYPED_INPUT_TYPES = new Set(["text", "search", "url", "email", "password", "number", "tel"]);

const root = document.documentElement;
const darkScheme = window.matchMedia("(prefers-color-scheme: dark)");
let noticeTimer = 0;

function send(event) {
  const handler = window.webkit?.messageHandlers?.vetrolog;
  if (!handler) {
    console.error("vetrolog: the bridge is not available", event);
    return;
  }
  handler.postMessage(JSON.stringify(event));
}

function element(id) {
  const found = elementById(id);
  if (!found) throw new Error(`#${id} is missing from the page`);
  return found;
}

function dataOf(node) {
  const data = {};
  for (const [key, value] of Object.entries(node.dataset)) {
    if (key !== "action") data[key] = value;
  }
  return data;
}

// Theme: an explicit choice in data-theme wins, else the system preference.
function isDarkTheme() {
  if (root.hasAttribute("data-theme")) return root.getAttribute("data-theme") === "dark";
  return darkScheme.matches;
}

function updateThemeSwitch() {
  const toggle = document.getElementById("theme-switch");
  if (!toggle) return;
  const dark = isDarkTheme();
  toggle.setAttribute("aria-checked", String(dark));
  if (toggle instanceof HTMLInputElement) toggle.checked = dark;
}

function toggleTheme() {
  const next = isDarkTheme() ? "light" : "dark";
  root.setAttribute("data-theme", next);
  try {
    window.localStorage.setItem("theme", next);
  } catch (error) {
    // Without storage the choice holds for this window only.
  }
  updateThemeSwitch();
}

// The rows of a long table after its first screenful arrive for an empty
// template.later-rows. Once the first screenful is painted, they go into the
// page a few blocks per frame, each block parsed as it goes in. A block is a
// table with the first one's columns, and it is neither laid out nor drawn
// while it is off screen (content-visibility), so a long day shows at once
// and holds every row soon after (find-in-page then sees them all). A page
// that replaced the table (and the template with it) stops the work.
const LATER_ROWS_PER_BLOCK = 50;
// Blocks a frame: whole ones, or ten times as many light ones (see below),
// which take about a tenth of the work. The light blocks of a day of a few
// thousand rows then go in at once: a frame takes longer to draw than its
// share of them.
const LATER_BLOCKS_PER_FRAME = 10;
const LIGHT_BLOCKS_PER_FRAME = 100;
// Until the first screenful is measured.
const ROW_HEIGHT_PX = 28;

function afterFirstPaint(work) {
  requestAnimationFrame(() => requestAnimationFrame(work));
}

// Which of the pages shown has had its first frame painted: rows that come
// after it need not wait for another.
let pagesShown = 0;
let pagesPainted = 0;

function pageShown() {
  const page = ++pagesShown;
  afterFirstPaint(() => {
    pagesPainted = Math.max(pagesPainted, page);
  });
}

// Where each row's markup starts, and last where the markup ends. Values in
// the markup have every "<" escaped, so each "<tr" starts a row.
// Found by indexOf: a split by a pattern that looks ahead takes ten times
// as long on a day of megabytes.
function rowStarts(html) {
  const starts = [];
  const rowStart = (from) => {
    let at = html.indexOf("<tr", from);
    while (at !== -1 && !/[\s>]/.test(html[at + 3] ?? "")) at = html.indexOf("<tr", at + 3);
    return at;
  };
  for (let start = rowStart(0); start !== -1; start = rowStart(start + 3)) starts.push(start);
  starts.push(html.length);
  return starts;
}

// Off screen, a block is "unseen": its short cells then go without their clip
// (see .unseen in the style sheet), which the block gets back as it comes near
// the view.
const SKIPPING_SEEN = typeof ContentVisibilityAutoStateChangeEvent === "function";

// Styling every element of the page is what a long day's paint costs, also
// for rows out of sight. A block that goes in away from the view is
// therefore light: one element holds its rows' text, a line a row (their
// cells' texts, a space apart), as high as the rows will be, instead of about
// fifteen elements a row. Its data-rows says how many rows it holds. It keeps
// its rows' markup and takes it ("is made whole") as it comes near the view,
// when Tab moves towards it, and when a row or a control in it is asked for.
// Without the event that says a block comes near the view, every block goes
// in whole.
const lightBlocks = new Set();
// Tags, and runs of them; the text between them is escaped. Also a line
// break in a value: one line is one row, and the whole row's text runs on
// one line all the same.
const TAGS = /\s*(?:<[^>]*>\s*)+|[\r\n]/g;
// A row's first tag.
const ROW_TAG = /<tr[\s>]/g;
// What the markup escapes, and nothing else: each "&" of a value is escaped.
const ESCAPED = /&(amp|lt|gt|quot|#0*39);/g;
const UNESCAPED = { amp: "&", lt: "<", gt: ">", quot: '"' };
// How far from the view a block goes in whole, in window heights.
const NEAR_VIEW_SCREENS = 1;

// The text of the rows' markup `rows`, a line a row, in one pass: a run of
// tags where a row starts (or rows without text do) is a line break, any other
// a space.
function lightText(rows) {
  const text = rows.replace(TAGS, (run) => {
    if (run.length < 4 || !run.includes("<tr")) return " ";
    return "\n".repeat(run.match(ROW_TAG).length);
  });
  // Without the break before the first row, and the space after the last
  // (the markup ends with a row's tags).
  const end = text.endsWith(" ") ? -1 : text.length;
  return text.slice(1, end).replace(ESCAPED, (_, name) => UNESCAPED[name] ?? "'");
}

function wholeTable(shape, rows) {
  return `<table class="${shape.className} more">${shape.columns}<tbody>${rows}</tbody></table>`;
}

// What is selected within one line of a light block (as find-in-page selects
// what it found): the line and the text.
function selectedInLight(block) {
  const selection = document.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const text = block.querySelector(".light-rows")?.firstChild;
  if (!text || range.startContainer !== text || range.endContainer !== text) return null;
  const line = text.data.slice(0, range.startOffset).split("\n").length - 1;
  return { line, selected: range.toString() };
}

// Selects the text again in the line's whole row, where a text of it holds it.
function selectInRow(block, { line, selected }) {
  const row = block.querySelectorAll("tbody tr")[line];
  const texts = row ? document.createTreeWalker(row, NodeFilter.SHOW_TEXT) : null;
  while (texts?.nextNode()) {
    const at = texts.currentNode.data.indexOf(selected);
    if (at === -1) continue;
    const range = document.createRange();
    range.setStart(texts.currentNode, at);
    range.setEnd(texts.currentNode, at + selected.length);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    return;
  }
}

function makeWhole(block) {
  const rows = block.wholeRows;
  if (rows === undefined) return;
  const selected = selectedInLight(block);
  lightBlocks.delete(block);
  block.wholeRows = undefined;
  block.classList.remove("light");
  block.innerHTML = wholeTable(block.shape, rows);
  block.shape = undefined;
  if (selected) selectInRow(block, selected);
}

// Of the page shown, not of one that is leaving.
function shownLightBlocks() {
  return [...lightBlocks].filter((block) => block.isConnected && !block.closest(".leaving"));
}

// Makes whole the light block whose rows' markup passes `test`; answers
// whether there was one.
function makeWholeWhere(test) {
  const block = shownLightBlocks().find((candidate) => test(candidate.wholeRows));
  if (block) makeWhole(block);
  return block !== undefined;
}

// The element of the id, also when it is in a light block.
function elementById(id) {
  const found = document.getElementById(id);
  if (found || !makeWholeWhere((rows) => rows.includes(` id="${id}"`))) return found;
  return document.getElementById(id);
}

// The stand-up's lines that wait for the first frame go in light too: styling
// and laying out a long block's lines with the bdi elements that keep each
// quoted part in its own direction, and with their markers, costs about twice
// what their text does. A light line keeps its other elements (links, the
// topic, the keys); its quoted parts go in as plain text, and it has no
// marker. It holds the same text on the same lines, so it takes the room of
// the whole line. Each is kept with its whole line, in the order of the page,
// and made whole as it comes near the view (at the first scroll for those
// right below the first screenful), when the keyboard reaches it and when it
// is copied.
let lightLines = [];

// A copy of `node` whose bdi elements are their text.
function lightCopy(node) {
  if (!(node instanceof Element) || !node.querySelector("bdi")) return node.cloneNode(true);
  const copy = node.cloneNode(false);
  if ([...node.children].every((child) => child.localName === "bdi")) {
    copy.textContent = node.textContent;
  } else {
    for (const child of node.childNodes) {
      copy.append(child.localName === "bdi" ? child.textContent : lightCopy(child));
    }
  }
  return copy;
}

// Puts light lines in place of the lines in `content`, the content of a
// template of the stand-up: its list items, or the parts of one line (a list
// of meetings), whose text then goes in a span.
function lightenLines(content) {
  const lines = [...content.querySelectorAll("li")].filter(
    (line) => line.querySelector("bdi") && !line.querySelector("li"),
  );
  for (const line of lines) {
    const light = lightCopy(line);
    light.classList.add("light");
    line.replaceWith(light);
    lightLines.push({ light, whole: line });
  }
  if (lines.length === 0 && content.querySelector("bdi")) {
    const whole = document.createDocumentFragment();
    whole.append(...content.childNodes);
    const light = document.createElement("span");
    light.className = "light";
    light.textContent = whole.textContent;
    content.append(light);
    lightLines.push({ light, whole });
  }
}

// The light lines of the page shown between two heights of the window, found
// by halves: they are in the order of the page.
function lightLinesWithin(top, bottom) {
  lightLines = lightLines.filter((line) => line.light.isConnected && !line.light.closest(".leaving"));
  let low = 0;
  let high = lightLines.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (lightLines[middle].light.getBoundingClientRect().bottom <= top) low = middle + 1;
    else high = middle;
  }
  const found = [];
  for (let i = low; i < lightLines.length; i++) {
    const box = lightLines[i].light.getBoundingClientRect();
    if (box.top >= bottom) break;
    found.push({ line: lightLines[i], box });
  }
  return found;
}

// The keyboard in a light line stays on the same control of the whole one.
function makeLineWhole(line) {
  const at = lightLines.indexOf(line);
  if (at === -1) return;
  lightLines.splice(at, 1);
  const { light, whole } = line;
  const control = [...light.querySelectorAll(FOCUSABLE)].indexOf(document.activeElement);
  light.replaceWith(whole);
  if (control !== -1 && whole instanceof Element) whole.querySelectorAll(FOCUSABLE)[control]?.focus();
}

function makeLineWholeAtFocus(event) {
  if (lightLines.length === 0 || !(event.target instanceof Element)) return;
  const line = lightLines.find((candidate) => candidate.light.contains(event.target));
  if (line) makeLineWhole(line);
}

// WebKit tells that a block comes into view only once it is in view, a
// frame late. Scroll events come before the frame is drawn, so the blocks
// near the view are made whole then, also after a jump of the scroll bar.
// After a jump, those in view go first and the others in the next frame, so
// that the frame of the jump has no more to do than it shows.
function makeNearViewWhole() {
  if (lightBlocks.size === 0 && lightLines.length === 0) return;
  const height = window.innerHeight;
  const margin = NEAR_VIEW_SCREENS * height;
  // All measured first, so that what is made whole lays out nothing meanwhile.
  const near = [];
  const inView = [];
  const nearLines = [];
  const linesInView = [];
  for (const block of shownLightBlocks()) {
    const box = block.getBoundingClientRect();
    if (box.bottom > -margin && box.top < height + margin) near.push(block);
    if (box.bottom > 0 && box.top < height) inView.push(block);
  }
  for (const { line, box } of lightLinesWithin(-margin, height + margin)) {
    nearLines.push(line);
    if (box.bottom > 0 && box.top < height) linesInView.push(line);
  }
  if (inView.length === 0 && linesInView.length === 0) {
    for (const block of near) makeWhole(block);
    for (const line of nearLines) makeLineWhole(line);
    return;
  }
  for (const block of inView) makeWhole(block);
  for (const line of linesInView) makeLineWhole(line);
  // A frame callback asked for now would still run before this frame is drawn.
  if (near.length + nearLines.length > inView.length + linesInView.length) {
    setTimeout(makeNearViewWhole);
  }
}

// The blocks at the end of the page, as far as two windows up, before the
// window goes there.
function makeEndWhole() {
  const blocks = shownLightBlocks();
  let height = 0;
  for (let i = blocks.length - 1; i >= 0 && height < 2 * window.innerHeight; i--) {
    height += blocks[i].offsetHeight;
    makeWhole(blocks[i]);
  }
}

// A copy takes whole rows, their cells apart: the light blocks that the
// selection holds are made whole before it is copied. Its ends are outside
// them, so it keeps what it holds.
function makeSelectedWhole() {
  if (lightBlocks.size === 0 && lightLines.length === 0) return;
  const selection = document.getSelection();
  if (!selection || selection.isCollapsed) return;
  for (const block of shownLightBlocks()) {
    if (selection.containsNode(block, false)) makeWhole(block);
  }
  for (const line of lightLines.filter((each) => selection.containsNode(each.light, false))) {
    makeLineWhole(line);
  }
}

function watchSkipping(block) {
  block.classList.add("unseen");
  block.addEventListener("contentvisibilityautostatechange", (event) => {
    // Blocks of a page that is leaving stay as they are until dropped.
    if (block.closest(".leaving")) return;
    block.classList.toggle("unseen", event.skipped);
    if (!event.skipped) makeWhole(block);
  });
}

// What a block needs to know of the first table: its columns, the height of
// its rows, and for a light block to take as much room, that of a row and of
// a joined one, which goes without the border between rows (a line, its
// padding and that border). Without a row to measure them by, no block is
// light.
function tableShape(table) {
  const shown = table.tBodies[0];
  const rowHeight =
    shown && shown.rows.length > 0 ? shown.offsetHeight / shown.rows.length : ROW_HEIGHT_PX;
  // The first row has no border above it; the others, bar joined ones, do.
  const first = shown?.rows[0]?.cells[1];
  const below = [...(shown?.rows ?? [])]
    .slice(1)
    .find((row) => !row.classList.contains("join") && row.cells[1]);
  let light = null;
  if (first && below) {
    const style = getComputedStyle(first);
    const padding = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    const line =
      first.getBoundingClientRect().height -
      padding -
      parseFloat(style.borderTopWidth) -
      parseFloat(style.borderBottomWidth);
    const between = parseFloat(getComputedStyle(below.cells[1]).borderTopWidth);
    light = { row: line + padding + between, joinedRow: line + padding };
  }
  return {
    className: table.className,
    columns: table.querySelector("colgroup")?.outerHTML ?? "",
    rowHeight,
    light,
  };
}

// The block of the rows that start at starts[from] up to starts[to] of `html`.
// Its markup is one slice of the later rows' markup: joining a copy of each
// row's took about as long as making the block's light rows.
function laterBlock(shape, html, starts, from, to, light) {
  const block = document.createElement("div");
  block.className = "more-rows";
  if (SKIPPING_SEEN) watchSkipping(block);
  // Its height while it is not laid out, so that the page scrolls as it will.
  block.style.containIntrinsicSize = `auto ${Math.ceil((to - from) * shape.rowHeight)}px`;
  const body = html.slice(starts[from], starts[to]);
  if (!light) {
    block.innerHTML = wholeTable(shape, body);
    return block;
  }
  block.wholeRows = body;
  block.shape = shape;
  block.classList.add("light");
  lightBlocks.add(block);
  // A joined row (of the ticket of the row above) has "join" last in its
  // class, the first attribute of its tag.
  let joined = 0;
  for (let i = from; i < to; i++) {
    if (html.startsWith(' join">', html.indexOf('">', starts[i]) - 5)) joined++;
  }
  const rows = to - from;
  const height = (rows - joined) * shape.light.row + joined * shape.light.joinedRow;
  const text = document.createElement("div");
  text.className = "light-rows";
  text.dataset.rows = String(rows);
  // Each line about where its row will be.
  text.style.height = `${height}px`;
  text.style.lineHeight = `${height / rows}px`;
  text.textContent = lightText(body);
  block.append(text);
  return block;
}

function fillLaterRows(template, html) {
  const painted = pagesPainted === pagesShown && template.closest(`#${PAGE_ROOT_ID}`) !== null;
  (painted ? (work) => work() : afterFirstPaint)(() => {
    const table = template.closest("table");
    if (!template.isConnected || !table) return;
    const starts = rowStarts(html);
    const count = starts.length - 1;
    const shape = tableShape(table);
    const blockHeight = LATER_ROWS_PER_BLOCK * shape.rowHeight;
    // Where the next block goes, from the top of the page.
    let top = table.getBoundingClientRect().bottom + window.scrollY;
    const nearView = () => {
      const margin = NEAR_VIEW_SCREENS * window.innerHeight;
      return (
        top < window.scrollY + window.innerHeight + margin &&
        top + blockHeight > window.scrollY - margin
      );
    };
    let next = 0;
    let last = table;
    const step = () => {
      if (!template.isConnected) return;
      const blocks = [];
      // The reader waits at the end of the day: the rest goes in at once.
      let budget = endWait ? Infinity : LIGHT_BLOCKS_PER_FRAME;
      while (budget > 0 && next < count) {
        const light = SKIPPING_SEEN && shape.light !== null && !nearView();
        budget -= light ? 1 : LIGHT_BLOCKS_PER_FRAME / LATER_BLOCKS_PER_FRAME;
        const to = Math.min(next + LATER_ROWS_PER_BLOCK, count);
        blocks.push(laterBlock(shape, html, starts, next, to, light));
        next += LATER_ROWS_PER_BLOCK;
        top += blockHeight;
      }
      holdEndOfPress();
      last.after(...blocks);
      last = blocks[blocks.length - 1] ?? last;
      if (next < count) {
        requestAnimationFrame(step);
      } else {
        template.remove();
      }
    };
    step();
  });
}

// Controls the keyboard can reach (when shown and enabled).
const FOCUSABLE =
  ':is(a[href], button, input, select, textarea, summary, [tabindex]):not([tabindex="-1"])';

// Whether Shift+Tab from `focused` goes round to the end of the page: from
// the first control that takes the focus, or from none.
function wrapsToTheEnd(focused) {
  if (!focused || focused === document.body) return true;
  const controls = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT, {
    acceptNode: (node) =>
      node.matches(FOCUSABLE) && !node.disabled && node.getClientRects().length > 0
        ? NodeFilter.FILTER_ACCEPT
        : NodeFilter.FILTER_SKIP,
  });
  return controls.nextNode() === focused;
}

// Tab makes the block next to the focus whole before the focus moves, so
// that the keyboard goes through every row's box and links in order. The
// block after the one with the focus, or before it with Shift; from below
// the rows, or round from the top of the page, with Shift, the last block.
function makeWholeTowardFocus(event) {
  // With Shift held, WebKitGTK may name the key "Unidentified" (its key is
  // ISO_Left_Tab then); the key pressed is still Tab.
  const tab = event.key === "Tab" || event.code === "Tab";
  if (!tab || event.altKey || event.ctrlKey || event.metaKey) return;
  if (lightBlocks.size === 0) return;
  const rows = document.getElementById("day-rows");
  const focused = document.activeElement;
  if (!rows) return;
  const here = focused?.closest("#day-rows > *");
  let next = null;
  if (here) {
    next = event.shiftKey ? here.previousElementSibling : here.nextElementSibling;
  } else if (
    event.shiftKey &&
    (wrapsToTheEnd(focused) ||
      rows.compareDocumentPosition(focused) & Node.DOCUMENT_POSITION_FOLLOWING)
  ) {
    next = rows.lastElementChild;
  }
  if (next) makeWhole(next);
}

// Tearing down the boxes of a long day (its rows, its stand-up) takes longer
// than drawing a small page. The blocks of the old content that hold many
// elements are shrunk out of sight instead, their boxes kept as they are, and
// emptied a batch per frame once the new content is painted; the rest goes
// at once, as it would from any page.
const LARGE_BLOCK_ELEMENTS = 300;
const DROPPED_ROWS_PER_FRAME = 500;
// Boxes that can be shrunk without laying out their content again.
const SHRINKABLE = new Set(["block", "flow-root", "flex", "grid"]);

function largeBlocks(target) {
  // item() stops at the element asked for, where length would count them all.
  return [...target.children].filter(
    (child) =>
      child.getElementsByTagName("*").item(LARGE_BLOCK_ELEMENTS) !== null &&
      SHRINKABLE.has(getComputedStyle(child).display),
  );
}

// Focus that lands in a block that is leaving (Tab from the last field of
// the new content, say) is taken back at once: its rows are out of sight.
// Making the blocks inert instead would restyle every row in them.
function keepFocusOutOfLeaving(event) {
  if (event.target instanceof Element && event.target.closest(".leaving")) event.target.blur();
}

function dropBlocks(bodies, blocks) {
  let budget = DROPPED_ROWS_PER_FRAME;
  while (budget > 0 && bodies.length > 0) {
    const body = bodies[bodies.length - 1];
    while (budget > 0 && body.lastElementChild) {
      body.lastElementChild.remove();
      budget -= 1;
    }
    if (!body.lastElementChild) bodies.pop();
  }
  if (bodies.length === 0) {
    for (const block of blocks) block.remove();
  } else {
    requestAnimationFrame(() => dropBlocks(bodies, blocks));
  }
}

// Answers with the elements of the new content at its top level.
function replaceContent(target, html) {
  const leaving = largeBlocks(target);
  if (leaving.length === 0) {
    target.innerHTML = html;
    return [...target.children];
  }
  for (const node of [...target.childNodes]) {
    if (!leaving.includes(node)) node.remove();
  }
  // Nothing in them is found by its block's id or filled any more. Their
  // classes stay: a changed class would restyle every row in them.
  const filling = document.getElementById("later-rows");
  if (filling && leaving.some((block) => block.contains(filling))) filling.remove();
  for (const block of leaving) {
    // A key press must not reach what is no longer shown, nor assistive
    // technology read it (see also keepFocusOutOfLeaving).
    if (block.contains(document.activeElement)) document.activeElement.blur();
    block.removeAttribute("id");
    block.querySelector("table[id]")?.removeAttribute("id");
    block.setAttribute("aria-hidden", "true");
    block.classList.add("leaving");
  }
  const fresh = document.createElement("template");
  fresh.innerHTML = html;
  const added = [...fresh.content.children];
  target.insertBefore(fresh.content, leaving[0]);
  // After the frame that shows the new content, not within it.
  afterFirstPaint(() =>
    setTimeout(() =>
      dropBlocks(
        leaving.flatMap((block) => [...block.getElementsByTagName("tbody")]),
        leaving,
      ),
    ),
  );
  return added;
}

// What new content's first frame can do without (the stand-up block's lines
// after its first screenful) waits in template.later-lines elements. Once
// that frame is painted, each goes in where it stands, all in one frame, so
// that find-in-page and assistive technology see the whole block at once.
// Templates of content replaced meanwhile are left with it, also in a block
// that is leaving. Only the new content is searched: a long day that is
// leaving holds tens of thousands of elements.
function unpackLaterLines(added) {
  const waiting = added.flatMap((node) => [
    ...(node.matches("template.later-lines") ? [node] : []),
    ...node.querySelectorAll("template.later-lines"),
  ]);
  if (waiting.length === 0) return;
  afterFirstPaint(() => {
    for (const template of waiting) {
      if (template.isConnected && !template.closest(".leaving")) {
        // A folded block lays out none of its lines.
        if (template.closest(".summary:not(.collapsed)")) lightenLines(template.content);
        template.replaceWith(template.content);
      }
    }
  });
}

// A page shown again (after a collection or a saved entry, say) arrives with
// its first screenful only, and the rest follows over the next frames. Until
// it has, the page keeps its old height, so that the window does not cut the
// reader's place short, and the place is given back: the row the reader was
// at stands where it stood in the window, also when the rows above it turn
// out taller or shorter than their blocks' guessed height. So too when the
// reader comes back to a page through the history, when the window changes
// its width, and when the whole page is selected. The reader's own
// scrolling, or a page that starts at the top, ends the hold.
const PAGE_ROOT_ID = "app";
const HOLD_PLACE_MS = 10000;
// Once the page is whole, the place is held until its sizes have not changed
// for this long.
const HOLD_QUIET_MS = 1000;
const USER_SCROLL_EVENTS = ["wheel", "keydown", "mousedown", "touchstart"];
let placeHold = null;

// The core asks for the top of the window just before it sends another page.
// Going there at once could let a frame show the page that is leaving at its
// top (and make its rows there whole) before the new page arrives, a frame
// late: the window goes to the top in the same step as the new page goes in.
let topWithNextPage = false;

// Keys that leave the window where it is: a modifier alone, select all, copy.
function leavesTheWindow(event) {
  if (event.type !== "keydown") return false;
  if (["Shift", "Control", "Alt", "Meta"].includes(event.key)) return true;
  return (event.ctrlKey || event.metaKey) && ["a", "c"].includes(event.key.toLowerCase());
}

// Calls `then` at the reader's own scrolling (wheel, keys, mouse, touch),
// until the answered function is called.
function onReaderScroll(then) {
  const listener = (event) => {
    if (!leavesTheWindow(event)) then(event);
  };
  for (const name of USER_SCROLL_EVENTS) {
    window.addEventListener(name, listener, { capture: true, passive: true });
  }
  return () => {
    for (const name of USER_SCROLL_EVENTS) window.removeEventListener(name, listener, true);
  };
}

// The row of the day at a height of the window: the first whose bottom is
// below it, when that row is in the window. A light block there (which no
// frame shows) is made whole for it.
function rowAt(viewY) {
  const parts = document.getElementById("day-rows")?.children ?? [];
  for (const part of parts) {
    if (part.getBoundingClientRect().bottom <= viewY) continue;
    if (viewY < window.innerHeight) makeWhole(part);
    const rows = part.querySelector("tbody")?.rows;
    if (!rows || rows.length === 0) continue;
    let low = 0;
    let high = rows.length - 1;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (rows[middle].getBoundingClientRect().bottom <= viewY) low = middle + 1;
      else high = middle;
    }
    return rows[low].getBoundingClientRect().top < window.innerHeight ? rows[low] : null;
  }
  return null;
}

// What names a row in every render of its day: the id of its box.
function rowKeyOf(row) {
  return row.querySelector("input.hl[id]")?.id ?? null;
}

function inView(node) {
  const box = node.getBoundingClientRect();
  return box.bottom > 0 && box.top < window.innerHeight;
}

// Where the reader is on the page: the row with the keyboard when it is in
// the window, else the row at `fraction` of the window's height, and where
// that row stands in the window; the window's offset and the page's height
// for when the row is not found again.
function placeOf(target, fraction) {
  const focused = document.activeElement?.closest?.("#day-rows tr") ?? null;
  const row = focused && inView(focused) ? focused : rowAt(fraction * window.innerHeight);
  return {
    y: window.scrollY,
    height: target.offsetHeight,
    row,
    key: row ? rowKeyOf(row) : null,
    top: row ? row.getBoundingClientRect().top : 0,
  };
}

// Sizes that change around the place move it: it is put back before the
// frame is drawn. The window's own size is watched throughout, which keeps
// the watch first in line among any others.
const placeWatch = new ResizeObserver(() => {
  if (!placeHold) return;
  placeHold.changed = performance.now();
  keepHeldRow(placeHold);
});

// The parts of the page and the blocks of the day's rows, as they come in:
// sizes that change deeper in the page are reported in a later round, in
// which only the deeper targets are.
let partsWatched = new Set();

function watchSizesAround(target) {
  const rows = document.getElementById("day-rows");
  for (const part of [...target.children, ...(rows?.children ?? [])]) {
    if (partsWatched.has(part)) continue;
    partsWatched.add(part);
    placeWatch.observe(part);
  }
}

function stopWatchingSizes() {
  for (const part of partsWatched) placeWatch.unobserve(part);
  partsWatched = new Set();
}

// The held row in the page shown, found by its key once it is in.
function heldRow(hold, lookInLightBlocks) {
  const { target } = hold;
  const shown = (node) => node?.isConnected && target.contains(node) && !node.closest(".leaving");
  if (shown(hold.row)) return hold.row;
  hold.row = null;
  if (!hold.key) return null;
  const named = (rows) => rows.includes(` id="${hold.key}"`);
  let box = document.getElementById(hold.key);
  if (!shown(box) && lookInLightBlocks && makeWholeWhere(named)) {
    box = document.getElementById(hold.key);
  }
  if (shown(box)) hold.row = box.closest("tr");
  return hold.row;
}

function keepHeldRow(hold, lookInLightBlocks = false) {
  const row = heldRow(hold, lookInLightBlocks);
  if (!row) return false;
  const shift = row.getBoundingClientRect().top - hold.top;
  if (Math.abs(shift) >= 1) window.scrollBy(0, shift);
  return true;
}

function endPlaceHold(giveBack) {
  if (!placeHold) return;
  const { target, y, stopListening } = placeHold;
  placeHold = null;
  stopListening();
  stopWatchingSizes();
  target.style.minHeight = "";
  // The content above the place may have grown back in the meantime.
  if (giveBack && window.scrollY !== y) window.scrollTo(0, y);
}

// What waits in a block that is leaving is never unpacked: it does not count.
function stillArriving(target) {
  return (
    target.querySelector(
      "template:is(.later-rows, .later-lines):not(.leaving template)",
    ) !== null
  );
}

// Holds `place` on the page in `target` until the page is whole and its
// sizes settle; with `height`, the page is kept at least that high meanwhile.
function holdPlace(target, place, height) {
  endPlaceHold(false);
  if (height) target.style.minHeight = `${height}px`;
  const stopListening = onReaderScroll(() => endPlaceHold(false));
  const started = performance.now();
  const hold = { ...place, target, height, stopListening, changed: started };
  placeHold = hold;
  watchSizesAround(target);
  keepHeldRow(hold);
  const watch = () => {
    if (placeHold !== hold) return;
    watchSizesAround(target);
    const now = performance.now();
    if (now - started > HOLD_PLACE_MS) return endPlaceHold(false);
    if (stillArriving(target)) {
      keepHeldRow(hold);
      return requestAnimationFrame(watch);
    }
    // The row is gone (an entry deleted, another page): the offset it had.
    if (!keepHeldRow(hold, true)) return endPlaceHold(true);
    if (now - hold.changed > HOLD_QUIET_MS) return endPlaceHold(false);
    requestAnimationFrame(watch);
  };
  afterFirstPaint(watch);
}

// The place of the page shown in each entry of the window's history, by a
// number kept in the entry's state; the window itself does not give it back
// (the content of a page comes after the entry is back). A page of a new
// entry starts at the top.
const placesOfEntries = new Map();
let entriesNamed = 0;
let entryShown = null;

function currentEntry() {
  history.scrollRestoration = "manual";
  const named = history.state?.entry;
  if (typeof named === "number") return named;
  const entry = ++entriesNamed;
  try {
    history.replaceState({ ...(history.state ?? {}), entry }, "");
  } catch (error) {
    // WebKit lets a page change its entries only so often (100 times in 30 s:
    // the arrow keys held down run through the days faster). The page still
    // goes in; Back then finds no place kept for this entry.
  }
  return entry;
}

function leaveEntry() {
  const target = document.getElementById(PAGE_ROOT_ID);
  if (entryShown === null || !target) return;
  // The row's element is of a page that goes: only its key is kept.
  placesOfEntries.set(entryShown, { ...placeOf(target, 0), row: null });
  entryShown = null;
}

// Content for the page root: the place to keep in it, before it is replaced.
function placeForNewContent(target) {
  const entry = currentEntry();
  const back = entry !== entryShown ? placesOfEntries.get(entry) : undefined;
  const again = entry === entryShown;
  entryShown = entry;
  if (back) return { ...back, row: null, moveThere: true };
  // Another page (another day, a ticket) starts at the top.
  if (!again) return { y: 0, height: 0, row: null, key: null, top: 0, moveThere: true };
  // A page shown again while it still arrives keeps the place and height it
  // had before; reading them now would lay out the part that is in.
  return { ...(placeHold ?? placeOf(target, 0)), row: null };
}

function keepPlaceInNewContent(target, place) {
  if (place.y === 0) {
    // Read alone, the offset lays out nothing.
    if (place.moveThere && window.scrollY !== 0) window.scrollTo(0, 0);
    return;
  }
  holdPlace(target, place, place.height);
  if (place.moveThere) window.scrollTo(0, place.y);
  keepHeldRow(placeHold);
}

// Where the reader was before the window changed its size: noted a moment
// after each scroll.
let placeSeen = null;
let placeSeenTimer = 0;

function notePlaceSoon() {
  window.clearTimeout(placeSeenTimer);
  placeSeenTimer = window.setTimeout(() => {
    const row = rowAt(0);
    placeSeen = row ? { row, top: row.getBoundingClientRect().top } : null;
  }, 100);
}

function keepPlaceAcrossResize() {
  const target = document.getElementById(PAGE_ROOT_ID);
  if (placeHold || !target || window.scrollY === 0) return;
  if (!placeSeen?.row.isConnected || placeSeen.row.closest(".leaving")) return;
  holdPlace(target, { y: window.scrollY, row: placeSeen.row, key: null, top: placeSeen.top });
}

// Select all lays out at once the rows above the view that were passed
// over, whose blocks had a guessed height until then, and then makes their
// light rows whole: the row in the middle of the window stays where it is.
function keepPlaceAcrossSelectAll(event) {
  const selectAll = (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a";
  if (!selectAll || event.altKey) return;
  const target = document.getElementById(PAGE_ROOT_ID);
  if (placeHold || !target || isFormField(event.target)) return;
  const row = rowAt(window.innerHeight / 2);
  if (!row) return;
  holdPlace(target, { y: window.scrollY, row, key: null, top: row.getBoundingClientRect().top });
}

// End pressed, or the scroll bar dragged to the bottom, while a long page
// still arrives asks for the end of the day, not for the end of what is in so
// far. The rest then goes in at once, and the window goes to the end once the
// page is whole. The reader's own scrolling, or another page, ends the wait.
const END_WAIT_MS = 10000;
// Boxes laid out for the first time at the end may differ from their guessed
// height: the window follows the end for a few frames more.
const END_SETTLE_FRAMES = 3;
let endWait = null;

function stopEndWait() {
  if (!endWait) return;
  endWait.stopListening();
  endWait = null;
}

function scrollToPageEnd() {
  makeEndWhole();
  const page = document.scrollingElement ?? root;
  window.scrollTo(0, page.scrollHeight);
}

function atPageEnd() {
  const page = document.scrollingElement ?? root;
  return window.scrollY + window.innerHeight >= page.scrollHeight - 1;
}

// Whether the page still arrives, and the window now waits for its end.
function waitForPageEnd() {
  const target = document.getElementById(PAGE_ROOT_ID);
  if (!target || !stillArriving(target)) return false;
  stopEndWait();
  // The reader moves on: no place to give back.
  endPlaceHold(false);
  const wait = { stopListening: onReaderScroll(() => stopEndWait()) };
  endWait = wait;
  const started = performance.now();
  let settling = END_SETTLE_FRAMES;
  const watch = () => {
    if (endWait !== wait) return;
    if (stillArriving(target) && performance.now() - started < END_WAIT_MS) {
      requestAnimationFrame(watch);
      return;
    }
    if (!atPageEnd()) scrollToPageEnd();
    if (settling-- > 0) requestAnimationFrame(watch);
    else stopEndWait();
  };
  requestAnimationFrame(watch);
  return true;
}

// A press on the page's root, not on its content, is one on the scroll bar.
// The page may grow while the bar is held: it counts as dragged to the end
// when the window was at the end and has not moved since. Rows that go in
// tell first, as the bar may have reached the end since the last scroll
// event.
let scrollBarPress = null;

window.addEventListener(
  "mousedown",
  (event) => {
    scrollBarPress =
      event.button === 0 && event.target === root ? { y: window.scrollY, endY: null } : null;
  },
  true,
);
function holdEndOfPress() {
  if (scrollBarPress && atPageEnd()) scrollBarPress.endY = window.scrollY;
}

window.addEventListener("scroll", holdEndOfPress, { passive: true });
// How near the bottom of the window the pointer is let go at the bar's end.
const BAR_END_PX = 16;
window.addEventListener(
  "mouseup",
  (event) => {
    const press = scrollBarPress;
    scrollBarPress = null;
    if (!press) return;
    const moved = window.scrollY !== press.y;
    // The bar held at its end while the page grows moves the window back up at
    // the pointer's next move: the end was asked for all the same.
    const heldAtEnd = press.endY !== null && event.clientY >= window.innerHeight - BAR_END_PX;
    if (!((moved && atPageEnd()) || press.endY === window.scrollY || heldAtEnd)) return;
    // The rest may have come in while the bar was held: the end asked for is
    // still the day's.
    if (!waitForPageEnd()) scrollToPageEnd();
  },
  true,
);

// What had the keyboard in the page being replaced (a row's edit button
// after its dialog closed, say) gets it back in the new page: the element of
// the same id, or the same control of the same row, once it is in. A page
// that is whole without it, or the reader going on, ends the wait.
function focusKeyOf(target) {
  const focused = document.activeElement;
  if (!focused || focused === document.body || !target.contains(focused)) return null;
  if (focused.id) return { id: focused.id, kind: null };
  const box = focused.closest("tr")?.querySelector("input.hl[id]");
  const kind = focused.classList.item(0);
  return box && kind ? { id: box.id, kind } : null;
}

function focusAgain(target, key) {
  const found = () => {
    const node = elementById(key.id);
    if (!node || !target.contains(node) || node.closest(".leaving")) return null;
    return key.kind ? node.closest("tr")?.querySelector(`.${CSS.escape(key.kind)}`) : node;
  };
  let given = false;
  const stop = onReaderScroll(() => {
    given = true;
  });
  const attempt = () => {
    const focused = document.activeElement;
    if (given || (focused && focused !== document.body)) return stop();
    const node = found();
    if (node) {
      // A date field focused before it is laid out takes no typing.
      if (isDateField(node)) node.getBoundingClientRect();
      node.focus({ preventScroll: true });
      return stop();
    }
    if (!stillArriving(target)) return stop();
    requestAnimationFrame(attempt);
  };
  attempt();
}

// A search hit opens its day with its row in the middle of the window, marked
// and with the keyboard on its box, once the row is in: a long day's rows
// arrive over a few frames. Event ids are unique across days, so the row is
// the one that holds the hit's id. The reader's own scrolling ends the wait.
const REVEAL_WAIT_MS = 10000;
// Boxes laid out for the first time around the row may differ from their
// guessed height: the row is brought back to the middle a few frames more.
const REVEAL_SETTLE_FRAMES = 3;
let revealing = null;

function stopReveal() {
  if (!revealing) return;
  revealing.stopListening();
  revealing = null;
}

// Whether a row's markup names the event, first or among its others.
function namesEvent(markup, id) {
  return new RegExp(`data-ids="(?:[^"]*,)?${id}(?:,[^"]*)?"`).test(markup);
}

function boxOfEvent(id) {
  const page = document.getElementById(PAGE_ROOT_ID);
  if (!page) return null;
  // A row in a light block is made whole first.
  if (/^[0-9]+$/.test(id)) makeWholeWhere((rows) => namesEvent(rows, id));
  const first = document.getElementById(`hl-${id}`);
  if (first && page.contains(first) && !first.closest(".leaving")) return first;
  // A row of several events (a run of pushes) is named by its first one.
  for (const box of page.querySelectorAll("input.hl[data-ids]")) {
    if (box.dataset.ids.split(",").includes(id) && !box.closest(".leaving")) return box;
  }
  return null;
}

function revealEvent(id) {
  stopReveal();
  const wait = { stopListening: onReaderScroll(() => stopReveal()) };
  revealing = wait;
  const started = performance.now();
  let settling = REVEAL_SETTLE_FRAMES;
  let row = null;
  const watch = () => {
    if (revealing !== wait) return;
    if (!row) {
      const box = boxOfEvent(id);
      if (!box) {
        if (performance.now() - started < REVEAL_WAIT_MS) requestAnimationFrame(watch);
        else stopReveal();
        return;
      }
      row = box.closest("tr");
      document.querySelector("#app tr.found")?.classList.remove("found");
      row.classList.add("found");
      box.focus({ preventScroll: true });
    }
    if (!row.isConnected) {
      stopReveal();
      return;
    }
    row.scrollIntoView({ block: "center" });
    if (settling-- > 0) requestAnimationFrame(watch);
    else stopReveal();
  };
  requestAnimationFrame(watch);
}

// One notice line: a new notice replaces the text and restarts the time.
function showNotice(message, info) {
  const toast = element("toast");
  toast.textContent = message;
  toast.classList.toggle("info", Boolean(info));
  toast.classList.add("show");
  window.clearTimeout(noticeTimer);
  noticeTimer = window.setTimeout(() => toast.classList.remove("show"), NOTICE_MS);
}

// The page's own copy, used when the desktop clipboard failed in the shell:
// a hidden text area, selected, and the copy command.
async function copyText(text) {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.setAttribute("aria-hidden", "true");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch (error) {
    copied = false;
  } finally {
    area.remove();
  }
  if (!copied) throw new Error("Copy refused");
}

// A control disabled while its work runs (a highlight box while its write is
// saved) loses the keyboard focus; it gets it back when it is enabled again,
// unless the reader has gone on somewhere else meanwhile.
let disabledWithFocus = null;

function keepFocusAcross(node, name, present) {
  if (name !== "disabled") return;
  if (present) {
    if (node === document.activeElement) disabledWithFocus = node;
    return;
  }
  if (disabledWithFocus !== node) return;
  disabledWithFocus = null;
  const focused = document.activeElement;
  if (node.isConnected && (!focused || focused === document.body)) {
    node.focus({ preventScroll: true });
  }
}

// Attributes whose live state is a property once the user touched the field.
function syncProperty(node, name, present) {
  if (name === "checked" && node instanceof HTMLInputElement) node.checked = present;
  if (name === "selected" && node instanceof HTMLOptionElement) node.selected = present;
}

const commands = {
  html({ id, html }) {
    const target = element(id);
    if (target instanceof HTMLTemplateElement && target.classList.contains("later-rows")) {
      fillLaterRows(target, html);
      return;
    }
    const focusKey = target.id === PAGE_ROOT_ID ? focusKeyOf(target) : null;
    let place = null;
    if (target.id === PAGE_ROOT_ID) {
      // Before the place to keep is read: another page starts at the top.
      if (topWithNextPage) {
        topWithNextPage = false;
        window.scrollTo(0, 0);
      }
      place = placeForNewContent(target);
      stopEndWait();
      // Those of the page shown now are leaving or gone.
      lightBlocks.clear();
      lightLines = [];
      pageShown();
    }
    unpackLaterLines(replaceContent(target, html));
    if (place) keepPlaceInNewContent(target, place);
    if (focusKey) focusAgain(target, focusKey);
    updateThemeSwitch();
  },
  dialog({ id, open }) {
    const dialog = element(id);
    if (open) {
      if (!dialog.open) dialog.showModal();
    } else if (dialog.open) {
      dialog.close();
    }
  },
  toast({ message, info }) {
    showNotice(message, info);
  },
  append({ id, text, level }) {
    const output = element(id);
    const line = document.createElement("span");
    line.className = "line";
    if (level) line.dataset.level = level;
    line.textContent = text;
    if (output.textContent !== "") output.append("\n");
    output.append(line);
    output.scrollTop = output.scrollHeight;
  },
  attr({ id, name, value }) {
    const node = element(id);
    const present = value !== null && value !== undefined;
    if (present) node.setAttribute(name, String(value));
    else node.removeAttribute(name);
    syncProperty(node, name, present);
    keepFocusAcross(node, name, present);
  },
  value({ id, value }) {
    element(id).value = value ?? "";
  },
  class({ id, name, on }) {
    element(id).classList.toggle(name, Boolean(on));
  },
  focus({ id }) {
    element(id).focus();
  },
  scroll({ id, to }) {
    const node = element(id);
    // The window moves on the core's word: no place to give back.
    if (to !== "end") {
      endPlaceHold(false);
      stopEndWait();
    }
    if (to === "end") node.scrollTop = node.scrollHeight;
    else if (to === "top" && node.id === PAGE_ROOT_ID) topWithNextPage = true;
    else if (to === "top") window.scrollTo(0, 0);
    else node.scrollIntoView({ block: "center" });
  },
  navigate({ hash }) {
    window.location.hash = hash;
  },
  clipboard({ text }) {
    copyText(text).then(
      () => send({ type: "clipboard", ok: true }),
      (error) => send({ type: "clipboard", ok: false, message: error.message }),
    );
  },
  storage({ key, value }) {
    try {
      if (value === null || value === undefined) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, value);
    } catch (error) {
      // Unavailable storage only loses a display preference.
    }
  },
};

function apply(command) {
  try {
    const parsed = typeof command === "string" ? JSON.parse(command) : command;
    const run = commands[parsed?.type];
    if (!run) throw new Error(`unknown page command ${JSON.stringify(parsed?.type)}`);
    run(parsed);
  } catch (error) {
    send({ type: "error", message: error instanceof Error ? error.message : String(error) });
  }
}

function storageContents() {
  const contents = {};
  try {
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const key = window.localStorage.key(i);
      if (key !== null) contents[key] = window.localStorage.getItem(key);
    }
  } catch (error) {
    // No storage: report none.
  }
  return contents;
}

function isFormField(node) {
  return (
    node instanceof HTMLInputElement ||
    node instanceof HTMLTextAreaElement ||
    node instanceof HTMLSelectElement ||
    (node instanceof HTMLElement && node.isContentEditable)
  );
}

function fieldEvent(kind, field) {
  const event = {
    type: "input",
    event: kind,
    id: field.id,
    name: field.name ?? "",
    value: field.value ?? "",
    form: field.form?.id ?? "",
    data: dataOf(field),
  };
  if (field.type === "checkbox" || field.type === "radio") event.checked = field.checked;
  return event;
}

// The fields as the form would submit them: unchecked boxes and radios are left out.
function formFields(form) {
  const fields = {};
  for (const [name, value] of new FormData(form)) {
    if (typeof value === "string") fields[name] = value;
  }
  return fields;
}

document.addEventListener("click", (event) => {
  const target = event.target instanceof Element ? event.target : event.target?.parentElement;
  if (!target) return;
  // Faded links and buttons do nothing, also when reached from the keyboard.
  if (target.closest('[aria-disabled="true"]')) {
    event.preventDefault();
    return;
  }
  const link = target.closest("a[href]");
  const href = link?.getAttribute("href") ?? "";
  if (link?.classList.contains("hit") && link.dataset.event) revealEvent(link.dataset.event);
  if (/^https?:\/\//i.test(href)) {
    event.preventDefault();
    send({ type: "link", href });
    return;
  }
  if (target.closest("#theme-switch")) {
    toggleTheme();
    return;
  }
  const actor = target.closest("[data-action]");
  if (actor && !actor.disabled) {
    send({ type: "action", action: actor.dataset.action, data: dataOf(actor), id: actor.id });
  }
});

function isTypedField(node) {
  return (
    node instanceof HTMLTextAreaElement ||
    (node instanceof HTMLInputElement && TYPED_INPUT_TYPES.has(node.type))
  );
}

document.addEventListener("input", (event) => {
  if (isTypedField(event.target)) send(fieldEvent("input", event.target));
});

// A date field fires "change" for every part typed (the month, then the day…),
// so a typed date is passed on only when the typing ends: at Enter or when the
// field is left. Escape takes the typing back. A date picked with the mouse
// goes at once.
let dateTyping = null;

function isDateField(node) {
  return node instanceof HTMLInputElement && node.type === "date";
}

function sendTypedDate() {
  const typing = dateTyping;
  dateTyping = null;
  if (typing?.held) send(fieldEvent("change", typing.field));
}

document.addEventListener(
  "keydown",
  (event) => {
    const field = event.target;
    if (!isDateField(field)) return;
    if (event.key === "Enter") {
      sendTypedDate();
    } else if (event.key === "Escape") {
      if (dateTyping?.field === field) field.value = field.defaultValue;
      dateTyping = null;
    } else if (!event.ctrlKey && !event.altKey && !event.metaKey) {
      const held = dateTyping?.field === field && dateTyping.held;
      dateTyping = { field, held, typing: true };
    }
  },
  true,
);
// A press on the field itself (its calendar button, say) may pick a date with
// the mouse, which goes at once; a press elsewhere ends the typing.
document.addEventListener(
  "pointerdown",
  (event) => {
    if (dateTyping && event.target === dateTyping.field) {
      dateTyping.typing = false;
    } else {
      sendTypedDate();
    }
  },
  true,
);
document.addEventListener("focusout", (event) => {
  if (event.target === dateTyping?.field) sendTypedDate();
});

document.addEventListener("change", (event) => {
  const field = event.target;
  if (!isFormField(field)) return;
  if (dateTyping?.field === field) {
    if (dateTyping.typing) {
      dateTyping.held = true;
      return;
    }
    dateTyping = null;
  }
  send(fieldEvent("change", field));
});

document.addEventListener("submit", (event) => {
  event.preventDefault();
  const form = event.target;
  send({
    type: "submit",
    form: form.id,
    fields: formFields(form),
    submitter: event.submitter?.id ?? "",
  });
});

// Keys an element names in its data-keys attribute: sent even from a field,
// and their default action (moving the caret, scrolling) left out.
function claimsKey(node, key) {
  return node instanceof HTMLElement && (node.dataset.keys ?? "").split(" ").includes(key);
}

// Home or End, with or without Ctrl, outside a text field.
function asksToScrollThePage(event, key) {
  const target = event.target;
  return (
    event.key === key &&
    !event.shiftKey &&
    !event.altKey &&
    !event.metaKey &&
    !event.defaultPrevented &&
    !isTypedField(target) &&
    !(target instanceof HTMLSelectElement) &&
    !(target instanceof HTMLElement && target.isContentEditable) &&
    !document.querySelector("dialog[open]")
  );
}

document.addEventListener("keydown", (event) => {
  if (asksToScrollThePage(event, "End")) {
    if (waitForPageEnd()) {
      event.preventDefault();
    } else if (event.ctrlKey) {
      // WebKitGTK scrolls on End but not on Ctrl+End, nor on Ctrl+Home.
      event.preventDefault();
      scrollToPageEnd();
    } else {
      makeEndWhole();
    }
  } else if (event.ctrlKey && asksToScrollThePage(event, "Home")) {
    event.preventDefault();
    window.scrollTo(0, 0);
  }
  if (!FORWARDED_KEYS.has(event.key)) return;
  if (document.querySelector("dialog[open]")) return;
  const claimed = claimsKey(event.target, event.key);
  if (isFormField(event.target) && !claimed) return;
  if (claimed) event.preventDefault();
  send({
    type: "key",
    key: event.key,
    target: event.target?.id ?? "",
    ctrl: event.ctrlKey,
    alt: event.altKey,
    shift: event.shiftKey,
    meta: event.metaKey,
  });
});

// "close" does not bubble: listen in the capture phase.
document.addEventListener(
  "close",
  (event) => {
    if (event.target instanceof HTMLDialogElement) send({ type: "dialogclose", id: event.target.id });
  },
  true,
);

document.addEventListener("focusin", keepFocusOutOfLeaving, true);
document.addEventListener("focusin", makeLineWholeAtFocus, true);
document.addEventListener("keydown", makeWholeTowardFocus, true);
document.addEventListener("copy", makeSelectedWhole, true);
window.addEventListener("scroll", makeNearViewWhole, { passive: true });
window.addEventListener("resize", makeNearViewWhole, { passive: true });
window.addEventListener("scroll", notePlaceSoon, { passive: true });
window.addEventListener("resize", keepPlaceAcrossResize, { passive: true });
document.addEventListener("keydown", keepPlaceAcrossSelectAll, true);
placeWatch.observe(root);
window.addEventListener("hashchange", () => {
  leaveEntry();
  send({ type: "hashchange", hash: window.location.hash });
});
darkScheme.addEventListener("change", updateThemeSwitch);

window.__vetrolog = Object.freeze({ apply });
send({ type: "ready", hash: window.location.hash, storage: storageContents() });

// Added at document end to a page's main frame, in the "norvo-agent" world,
// and installed again by a page command that finds it missing. It defines
// globalThis.__norvoAgent.run(command, args): the words coding agents use on
// the page, each answering an object whose `text` is the reply. Roles and
// names follow WAI-ARIA and the accessible-name computation, simplified to
// what an agent needs to find and act on an element; events are the DOM's.
// Refs (e1, e2, …) name the elements a snapshot offered to act on; they live
// as long as this document, so a navigation starts them again.
(() => {
  if (globalThis.__norvoAgent) return;

  const kDefaultMaxChars = 40000;
  const kDefaultWaitMs = 5000;
  const kLongestWaitMs = 30000;
  const kWaitPollMs = 100;
  const kLongestName = 100;

  const refOf = new WeakMap();
  const elementOf = new Map();
  let nextRef = 1;

  const implicitRoles = {
    a: (el) => (el.hasAttribute("href") ? "link" : ""),
    area: (el) => (el.hasAttribute("href") ? "link" : ""),
    article: () => "article", aside: () => "complementary", button: () => "button",
    datalist: () => "listbox", details: () => "group", dialog: () => "dialog", fieldset: () => "group",
    footer: () => "contentinfo", form: () => "form", h1: () => "heading", h2: () => "heading",
    h3: () => "heading", h4: () => "heading", h5: () => "heading", h6: () => "heading",
    header: () => "banner", hr: () => "separator", img: (el) => (el.getAttribute("alt") === "" ? "" : "img"),
    li: () => "listitem", main: () => "main", menu: () => "list", nav: () => "navigation", ol: () => "list",
    optgroup: () => "group", option: () => "option", output: () => "status", p: () => "paragraph",
    progress: () => "progressbar", section: (el) => (hasOwnName(el) ? "region" : ""),
    select: (el) => (el.multiple || el.size > 1 ? "listbox" : "combobox"), summary: () => "button",
    table: () => "table", tbody: () => "rowgroup", td: () => "cell", textarea: () => "textbox",
    tfoot: () => "rowgroup", th: () => "columnheader", thead: () => "rowgroup", tr: () => "row", ul: () => "list",
    input: (el) => inputRole(el),
  };
  const inputRoles = {
    button: "button", checkbox: "checkbox", image: "button", number: "spinbutton", radio: "radio",
    range: "slider", reset: "button", search: "searchbox", submit: "button", hidden: "",
  };
  const actionRoles = new Set([
    "button", "checkbox", "combobox", "link", "listbox", "menuitem", "menuitemcheckbox", "menuitemradio",
    "option", "radio", "searchbox", "slider", "spinbutton", "switch", "tab", "textbox", "treeitem",
  ]);
  const namedFromContent = new Set([
    "button", "cell", "checkbox", "columnheader", "heading", "link", "menuitem", "menuitemcheckbox",
    "menuitemradio", "option", "radio", "row", "switch", "tab", "treeitem", "listitem",
  ]);

  function inputRole(el) {
    const type = (el.getAttribute("type") || "text").toLowerCase();
    if (type in inputRoles) return inputRoles[type];
    return el.hasAttribute("list") ? "combobox" : "textbox";
  }

  function roleOf(el) {
    const given = (el.getAttribute("role") || "").trim().split(/\s+/)[0];
    if (given && given !== "none" && given !== "presentation") return given;
    const implicit = implicitRoles[el.localName];
    if (implicit) return implicit(el);
    if (el.isContentEditable && !(el.parentElement && el.parentElement.isContentEditable)) return "textbox";
    return "";
  }

  function squeezed(text) { return (text || "").replace(/\s+/g, " ").trim(); }
  function shortened(text) { return text.length > kLongestName ? text.slice(0, kLongestName - 1) + "…" : text; }
  function hasOwnName(el) { return el.hasAttribute("aria-label") || el.hasAttribute("aria-labelledby"); }

  function textOf(el) {
    return squeezed(el instanceof HTMLElement ? el.innerText : el.textContent);
  }

  // The accessible name, in the order the computation takes its sources.
  function nameOf(el, role = roleOf(el)) {
    const labelledBy = (el.getAttribute("aria-labelledby") || "").split(/\s+/).filter(Boolean);
    if (labelledBy.length) {
      const text = squeezed(labelledBy.map((id) => {
        const named = document.getElementById(id);
        return named ? textOf(named) : "";
      }).join(" "));
      if (text) return shortened(text);
    }
    const label = squeezed(el.getAttribute("aria-label"));
    if (label) return shortened(label);
    if (el.labels && el.labels.length) {
      const text = squeezed(Array.from(el.labels, textOf).join(" "));
      if (text) return shortened(text);
    }
    if (el.localName === "input" && ["button", "submit", "reset"].includes(el.type))
      return shortened(squeezed(el.value) || (el.type === "submit" ? "Submit" : el.type === "reset" ? "Reset" : ""));
    if (el.localName === "img" || (el.localName === "input" && el.type === "image")) {
      const alt = squeezed(el.getAttribute("alt"));
      if (alt) return shortened(alt);
    }
    if (el.localName === "fieldset") {
      const legend = el.querySelector(":scope > legend");
      if (legend) return shortened(textOf(legend));
    }
    if (namedFromContent.has(role)) {
      const text = textOf(el);
      if (text) return shortened(text);
    }
    return shortened(squeezed(el.getAttribute("title")) || squeezed(el.getAttribute("placeholder")));
  }

  function hidden(el) {
    if (el.hidden || el.getAttribute("aria-hidden") === "true") return true;
    if (["script", "style", "noscript", "template", "head"].includes(el.localName)) return true;
    const style = getComputedStyle(el);
    return style.display === "none" || style.visibility === "hidden";
  }

  function disabled(el) {
    return el.disabled === true || el.getAttribute("aria-disabled") === "true";
  }

  function refFor(el) {
    let ref = refOf.get(el);
    if (!ref) {
      ref = "e" + nextRef++;
      refOf.set(el, ref);
      elementOf.set(ref, new WeakRef(el));
    }
    return ref;
  }

  function actsOn(el, role) {
    return actionRoles.has(role) || el.isContentEditable;
  }

  function states(el, role) {
    const notes = [];
    if (role === "heading") notes.push("level=" + (Number(el.getAttribute("aria-level")) || Number(el.localName.slice(1)) || 2));
    if (role === "checkbox" || role === "radio" || role === "switch" || role === "menuitemcheckbox") {
      const checked = el.checked !== undefined ? el.checked : el.getAttribute("aria-checked") === "true";
      if (checked) notes.push("checked");
    }
    if (role === "option" && (el.selected || el.getAttribute("aria-selected") === "true")) notes.push("selected");
    if (disabled(el)) notes.push("disabled");
    if (el.required) notes.push("required");
    return notes.map((n) => " [" + n + "]").join("");
  }

  function valueNote(el, role) {
    if (el.localName === "select") {
      const chosen = Array.from(el.selectedOptions, (o) => squeezed(o.label));
      return chosen.length ? ": " + JSON.stringify(chosen.join(", ")) : "";
    }
    if ((role === "textbox" || role === "searchbox" || role === "spinbutton" || role === "combobox" || role === "slider") &&
        "value" in el && el.type !== "password" && el.value !== "")
      return ": " + JSON.stringify(shortened(String(el.value)));
    return "";
  }

  function lineFor(el, role, name) {
    const ref = actsOn(el, role) ? " [ref=" + refFor(el) + "]" : "";
    return "- " + (role || "generic") + (name ? " " + JSON.stringify(name) : "") + states(el, role) + ref +
      valueNote(el, role);
  }

  // The tree below `root`: one line per element with a role, the text that
  // lies between them, children indented under their parents. Elements
  // without a role add no line and no depth.
  function describeTree(root, interactive, lines, depth) {
    for (const node of root.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) {
        if (interactive) continue;
        const text = squeezed(node.textContent);
        if (text) lines.push("  ".repeat(depth) + "- text: " + JSON.stringify(shortened(text)));
        continue;
      }
      if (node.nodeType !== Node.ELEMENT_NODE || hidden(node)) continue;
      const role = roleOf(node);
      const acts = actsOn(node, role);
      const shown = interactive ? acts : role !== "" && role !== "generic";
      if (!shown) {
        describeTree(node.shadowRoot || node, interactive, lines, depth);
        continue;
      }
      const name = nameOf(node, role);
      lines.push("  ".repeat(depth) + lineFor(node, role, name));
      // Content that already gave the name says nothing more.
      if (namedFromContent.has(role) && name && !node.querySelector("*:not(br):not(span):not(b):not(i):not(em):not(strong)"))
        continue;
      if (node.localName !== "select") describeTree(node.shadowRoot || node, interactive, lines, interactive ? depth : depth + 1);
    }
  }

  function snapshot(args) {
    const interactive = args.interactive === true;
    const maxChars = Number.isInteger(args.maxChars) && args.maxChars > 0 ? args.maxChars : kDefaultMaxChars;
    let roots = [document.body || document.documentElement];
    if (typeof args.selector === "string" && args.selector) {
      roots = Array.from(queryAll(args.selector));
      if (!roots.length) throw new Error("No element matches " + args.selector + ".");
    }
    const lines = [];
    for (const root of roots) {
      const role = root === document.body ? "" : roleOf(root);
      if (role && (!interactive || actsOn(root, role))) {
        lines.push(lineFor(root, role, nameOf(root, role)));
        describeTree(root, interactive, lines, interactive ? 0 : 1);
      } else {
        describeTree(root, interactive, lines, 0);
      }
    }
    let text = lines.join("\n");
    if (!text) text = interactive ? "(nothing on the page to act on)" : "(the page is empty)";
    if (text.length > maxChars) {
      const cut = text.lastIndexOf("\n", maxChars);
      text = text.slice(0, cut > 0 ? cut : maxChars) +
        "\n… cut at " + maxChars + " characters: use --selector to look at one part, or -i";
    }
    return { text };
  }

  function queryAll(selector) {
    try {
      return document.querySelectorAll(selector);
    } catch (e) {
      throw new Error(JSON.stringify(selector) + " is not a CSS selector.");
    }
  }

  function byText(text) {
    const wanted = squeezed(text).toLowerCase();
    const all = Array.from(document.querySelectorAll("body *")).filter((el) => !hidden(el));
    const said = (el) => [nameOf(el), textOf(el), squeezed(el.value)].map((t) => (t || "").toLowerCase());
    const exact = all.filter((el) => said(el).includes(wanted));
    const contains = all.filter((el) => said(el).some((t) => t.includes(wanted)));
    for (const list of [exact, contains]) {
      const acting = list.filter((el) => actsOn(el, roleOf(el)));
      if (acting.length) return acting[0];
      // The innermost element that says it, not the body around it.
      const inner = list.filter((el) => !list.some((other) => other !== el && el.contains(other)));
      if (inner.length) return inner[0];
    }
    return null;
  }

  // The element a target names: {ref}, {selector} or {text}; a plain string
  // is a ref when it looks like one, else a selector.
  function find(target) {
    if (typeof target === "string") target = /^e\d+$/.test(target) ? { ref: target } : { selector: target };
    if (!target || typeof target !== "object") throw new Error("The command needs a target: a ref (e12), a CSS selector or --text.");
    if (typeof target.ref === "string") {
      const held = elementOf.get(target.ref);
      const el = held && held.deref();
      if (!el || !el.isConnected)
        throw new Error("No element " + target.ref + " on the page now: take a new snapshot for fresh refs.");
      return el;
    }
    if (typeof target.selector === "string") {
      const el = queryAll(target.selector)[0];
      if (!el) throw new Error("No element matches " + target.selector + ".");
      return el;
    }
    if (typeof target.text === "string") {
      const el = byText(target.text);
      if (!el) throw new Error("No element says " + JSON.stringify(target.text) + ".");
      return el;
    }
    throw new Error("The command needs a target: a ref (e12), a CSS selector or --text.");
  }

  function described(el) {
    const role = roleOf(el);
    const name = nameOf(el, role);
    const ref = refOf.get(el);
    return (role || el.localName) + (name ? " " + JSON.stringify(name) : "") + (ref ? " (" + ref + ")" : "");
  }

  function usable(el) {
    if (disabled(el)) throw new Error(described(el) + " is disabled.");
    el.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
    return el;
  }

  function mouse(el, type, extra = {}) {
    const box = el.getBoundingClientRect();
    const init = { bubbles: true, cancelable: true, composed: true, view: window, clientX: box.x + box.width / 2,
      clientY: box.y + box.height / 2, ...extra };
    const made = type.startsWith("pointer") ? new PointerEvent(type, { pointerType: "mouse", isPrimary: true, ...init })
      : new MouseEvent(type, init);
    return el.dispatchEvent(made);
  }

  function press(el, detail) {
    mouse(el, "pointerdown", { buttons: 1 });
    mouse(el, "mousedown", { buttons: 1, detail });
    if (el.focus) el.focus({ preventScroll: true });
    mouse(el, "pointerup");
    mouse(el, "mouseup", { detail });
    el.click();
  }

  function click(args, times) {
    const el = usable(find(args.target));
    press(el, 1);
    if (times === 2) {
      press(el, 2);
      mouse(el, "dblclick", { detail: 2 });
      return { text: "Double-clicked " + described(el) + "." };
    }
    return { text: "Clicked " + described(el) + "." };
  }

  function hover(args) {
    const el = usable(find(args.target));
    for (const type of ["pointerover", "pointerenter", "mouseover", "mouseenter", "pointermove", "mousemove"])
      mouse(el, type, type.endsWith("enter") ? { bubbles: false } : {});
    return { text: "Hovering over " + described(el) + "." };
  }

  function focus(args) {
    const el = usable(find(args.target));
    el.focus();
    if (document.activeElement !== el) throw new Error(described(el) + " cannot take the focus.");
    return { text: "Focused " + described(el) + "." };
  }

  function isChecked(el) {
    return el.checked !== undefined ? el.checked : el.getAttribute("aria-checked") === "true";
  }

  function check(args, wanted) {
    const el = find(args.target);
    const role = roleOf(el);
    if (!["checkbox", "radio", "switch", "menuitemcheckbox", "menuitemradio"].includes(role))
      throw new Error(described(el) + " is not a check box or a radio button.");
    const word = wanted ? "checked" : "unchecked";
    if (isChecked(el) === wanted) return { text: described(el) + " is already " + word + "." };
    if (!wanted && role === "radio") throw new Error(described(el) + " is a radio button: check another one instead.");
    press(usable(el), 1);
    if (isChecked(el) !== wanted) throw new Error(described(el) + " did not become " + word + ": the page kept it.");
    return { text: (wanted ? "Checked " : "Unchecked ") + described(el) + "." };
  }

  // Sets a field's value through the element's own setter, as typing would,
  // so that pages which watch the setter (frameworks do) see the change.
  function setValue(el, value) {
    const proto = el.localName === "textarea" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
  }

  function takesText(el) {
    if (el.localName === "textarea") return true;
    if (el.localName === "input")
      return !["button", "checkbox", "radio", "submit", "reset", "image", "file", "hidden", "range", "color"].includes(el.type);
    return el.isContentEditable;
  }

  function fill(args) {
    const el = usable(find(args.target));
    if (!takesText(el)) throw new Error(described(el) + " is not a field that takes text.");
    if (el.readOnly) throw new Error(described(el) + " is read-only.");
    const text = typeof args.text === "string" ? args.text : "";
    el.focus();
    if (el.isContentEditable) {
      el.textContent = text;
    } else {
      setValue(el, text);
    }
    el.dispatchEvent(new InputEvent("input", { bubbles: true, composed: true, inputType: "insertReplacementText", data: text }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return { text: "Filled " + described(el) + " with " + JSON.stringify(text) + "." };
  }

  function insertText(el, text) {
    if (document.execCommand("insertText", false, text)) return;
    if ("selectionStart" in el && el.selectionStart !== null) {
      el.setRangeText(text, el.selectionStart, el.selectionEnd, "end");
      el.dispatchEvent(new InputEvent("input", { bubbles: true, composed: true, inputType: "insertText", data: text }));
    }
  }

  function keyEvent(el, type, key, mods) {
    const code = key.length === 1 ? (/[a-z]/i.test(key) ? "Key" + key.toUpperCase() : /\d/.test(key) ? "Digit" + key : "") : key;
    return el.dispatchEvent(new KeyboardEvent(type, { key, code, bubbles: true, cancelable: true, composed: true,
      ctrlKey: mods.has("Control"), shiftKey: mods.has("Shift"), altKey: mods.has("Alt"), metaKey: mods.has("Meta") }));
  }

  function focusedOr(target) {
    if (target !== undefined) {
      const el = usable(find(target));
      el.focus();
      return el;
    }
    return document.activeElement || document.body;
  }

  function type(args) {
    const el = focusedOr(args.target);
    if (!takesText(el)) throw new Error("The focus is on " + described(el) + ", which takes no text: give --into.");
    const text = typeof args.text === "string" ? args.text : "";
    for (const ch of text) {
      const go = keyEvent(el, "keydown", ch, new Set());
      if (go && keyEvent(el, "keypress", ch, new Set())) insertText(el, ch);
      keyEvent(el, "keyup", ch, new Set());
    }
    return { text: "Typed " + JSON.stringify(text) + " into " + described(el) + "." };
  }

  const modifierNames = { ctrl: "Control", control: "Control", shift: "Shift", alt: "Alt", option: "Alt",
    meta: "Meta", cmd: "Meta", command: "Meta" };
  const keyNames = { enter: "Enter", return: "Enter", tab: "Tab", escape: "Escape", esc: "Escape", space: " ",
    backspace: "Backspace", delete: "Delete", arrowdown: "ArrowDown", arrowup: "ArrowUp", arrowleft: "ArrowLeft",
    arrowright: "ArrowRight", home: "Home", end: "End", pageup: "PageUp", pagedown: "PageDown" };

  function focusable() {
    const all = document.querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex], [contenteditable]");
    return Array.from(all).filter((el) => !hidden(el) && !disabled(el) && el.tabIndex >= 0 && el.type !== "hidden");
  }

  // What the browser would do for a key the page did not take itself:
  // synthetic key events carry no default action of their own.
  function keyDefault(el, key, mods) {
    if ((mods.has("Meta") || mods.has("Control")) && key.toLowerCase() === "a") {
      if (el.select) el.select(); else document.execCommand("selectAll");
      return;
    }
    if (key === "Tab") {
      const list = focusable();
      if (!list.length) return;
      const at = list.indexOf(el);
      const next = list[(at + (mods.has("Shift") ? list.length - 1 : 1) + (at < 0 ? 1 : 0)) % list.length];
      next.focus();
      return;
    }
    if (key === "Enter") {
      if (el.localName === "textarea" || el.isContentEditable) return insertText(el, "\n");
      if (el.localName === "input" && el.form) return el.form.requestSubmit();
      if (["a", "button", "summary"].includes(el.localName)) return el.click();
      return;
    }
    if (key === " " && (el.localName === "button" || ["checkbox", "radio"].includes(el.type))) return el.click();
    if (key === "Backspace" && takesText(el)) return document.execCommand("delete");
    if (key === "Delete" && takesText(el)) return document.execCommand("forwardDelete");
    if (el.localName === "select" && (key === "ArrowDown" || key === "ArrowUp")) {
      const index = Math.max(0, Math.min(el.options.length - 1, el.selectedIndex + (key === "ArrowDown" ? 1 : -1)));
      if (index !== el.selectedIndex) {
        el.selectedIndex = index;
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
      }
      return;
    }
    if (key.length === 1 && takesText(el) && !mods.has("Control") && !mods.has("Meta")) insertText(el, key);
  }

  function pressKey(args) {
    const words = String(args.key || "").split("+");
    let key = words.pop();
    if (key === "" && words.length) key = "+";
    const mods = new Set(words.map((w) => modifierNames[w.toLowerCase()] || w));
    for (const m of mods)
      if (!["Control", "Shift", "Alt", "Meta"].includes(m)) throw new Error(JSON.stringify(m) + " is not a modifier key (Control, Shift, Alt, Meta).");
    if (!key) throw new Error("press needs one key (Enter, Tab, Meta+a…).");
    key = keyNames[key.toLowerCase()] || key;
    const el = focusedOr(args.target);
    const go = keyEvent(el, "keydown", key, mods);
    if (go && key.length === 1) keyEvent(el, "keypress", key, mods);
    if (go) keyDefault(el, key, mods);
    keyEvent(document.activeElement || el, "keyup", key, mods);
    return { text: "Pressed " + args.key + " on " + described(el) + "." };
  }

  function select(args) {
    const el = usable(find(args.target));
    if (el.localName !== "select") throw new Error(described(el) + " is not a list to choose from.");
    const values = Array.isArray(args.values) ? args.values.map(String) : [];
    if (!values.length) throw new Error("select needs the values to choose.");
    if (values.length > 1 && !el.multiple) throw new Error(described(el) + " takes one value only.");
    const options = Array.from(el.options);
    const chosen = values.map((value) => {
      const option = options.find((o) => o.value === value) || options.find((o) => squeezed(o.label) === squeezed(value));
      if (!option) throw new Error(described(el) + " has no option " + JSON.stringify(value) + ".");
      if (option.disabled) throw new Error("The option " + JSON.stringify(value) + " is disabled.");
      return option;
    });
    for (const option of options) option.selected = chosen.includes(option);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return { text: "Selected " + chosen.map((o) => JSON.stringify(squeezed(o.label))).join(", ") + " in " + described(el) + "." };
  }

  function scroll(args) {
    const dx = Number.isInteger(args.dx) ? args.dx : 0;
    const moved = Number.isInteger(args.dx) || Number.isInteger(args.dy);
    if (args.target !== undefined) {
      const el = find(args.target);
      if (!moved) {
        el.scrollIntoView({ block: "center", inline: "nearest", behavior: "instant" });
        return { text: "Scrolled " + described(el) + " into view." };
      }
      el.scrollBy({ left: dx, top: Number.isInteger(args.dy) ? args.dy : 0, behavior: "instant" });
      return { text: "Scrolled " + described(el) + " to " + Math.round(el.scrollLeft) + ", " + Math.round(el.scrollTop) + "." };
    }
    const dy = Number.isInteger(args.dy) ? args.dy : moved ? 0 : Math.round(innerHeight * 0.8);
    window.scrollBy({ left: dx, top: dy, behavior: "instant" });
    return { text: "Scrolled the page to " + Math.round(scrollX) + ", " + Math.round(scrollY) + "." };
  }

  function shownMatch(selector) {
    return Array.from(queryAll(selector)).some((el) => !hidden(el) && el.getClientRects().length > 0);
  }

  async function wait(args) {
    const gone = args.gone === true;
    const timeout = Math.min(Number.isInteger(args.timeoutMs) ? args.timeoutMs : kDefaultWaitMs, kLongestWaitMs);
    const hasText = typeof args.text === "string" && args.text !== "";
    const hasSelector = typeof args.selector === "string" && args.selector !== "";
    if (!hasText && !hasSelector) throw new Error("wait needs --text, --selector or --url.");
    const what = hasText ? JSON.stringify(args.text) : args.selector;
    const holds = () => {
      const found = (!hasText || textOf(document.body || document.documentElement).includes(args.text)) &&
        (!hasSelector || shownMatch(args.selector));
      return found !== gone;
    };
    const deadline = performance.now() + timeout;
    for (;;) {
      if (holds()) return { text: gone ? what + " is gone." : "Found " + what + "." };
      if (performance.now() >= deadline)
        throw new Error("Waited " + Math.trunc(timeout / 1000) + " s: " + what + (gone ? " is still on the page." : " is not on the page."));
      await new Promise((done) => setTimeout(done, kWaitPollMs));
    }
  }

  function box(el) {
    const r = el.getBoundingClientRect();
    const round = (v) => Math.round(v * 10) / 10;
    return { x: round(r.x), y: round(r.y), width: round(r.width), height: round(r.height) };
  }

  function get(args) {
    const what = args.what;
    if (what === "title") return { text: document.title };
    if (what === "url") return { text: location.href };
    if (what === "count") {
      if (typeof args.selector !== "string" || !args.selector) throw new Error("get count needs a CSS selector.");
      return { text: String(queryAll(args.selector).length) };
    }
    const el = args.target !== undefined ? find(args.target) : null;
    if (what === "text") return { text: el ? textOf(el) : textOf(document.body || document.documentElement) };
    if (what === "html") return { text: el ? el.outerHTML : document.documentElement.outerHTML };
    if (!el) throw new Error("get " + what + " needs a target: a ref (e12), a CSS selector or --text.");
    if (what === "value") {
      if (!("value" in el)) throw new Error(described(el) + " has no value.");
      return { text: String(el.value) };
    }
    if (what === "attr") {
      if (typeof args.name !== "string" || !args.name) throw new Error("get attr needs --name.");
      const value = el.getAttribute(args.name);
      if (value === null) throw new Error(described(el) + " has no attribute " + JSON.stringify(args.name) + ".");
      return { text: value };
    }
    if (what === "box") return { text: JSON.stringify(box(el)) };
    throw new Error("get takes text, html, value, attr, count, box, title or url.");
  }

  // The element's place in the view, in the view's points, for a picture of
  // it; the page is not scrolled, so a part outside the view stays outside.
  function rect(args) {
    const el = find(args.target);
    return { rect: box(el), name: nameOf(el) || described(el), text: described(el) };
  }

  const words = {
    snapshot, click: (a) => click(a, 1), dblclick: (a) => click(a, 2), hover, focus, fill, type, press: pressKey,
    select, check: (a) => check(a, true), uncheck: (a) => check(a, false), scroll, wait, get, rect,
  };

  globalThis.__norvoAgent = {
    async run(command, args) {
      const word = words[command];
      if (!word) throw new Error(JSON.stringify(command) + " is not a word of the page agent.");
      return await word(args && typeof args === "object" ? args : {});
    },
  };
})();

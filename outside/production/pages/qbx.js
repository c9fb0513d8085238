// The pages' side of the host: the engine's exports over the web channel, the page
// functions the engine calls, and moving the focus with the remote's keys.
// The host answers an export call in whatever page is shown by then: call ids start
// anywhere, so that the answer to a page left behind (a listing the page before asked
// for) does not pass for one of this page's calls.
var qbx = { host: null, waiting: [], calls: {}, nextCall: 1 + Math.floor(Math.random() * 0x3fffffff), params: {} };

(function () {
  var query = location.search.substring(1).split("&");
  for (var i = 0; i < query.length; i++) {
    var kv = query[i].split("=");
    if (kv[0]) qbx.params[decodeURIComponent(kv[0])] = decodeURIComponent(kv[1] || "");
  }
})();

// Calls an export of the engine; done(result) gets its number or text.
qbx.call = function (name, args, done) {
  var run = function () {
    var id = qbx.nextCall++;
    if (done) qbx.calls[id] = done;
    qbx.host.call(id, name, args || []);
  };
  if (qbx.host) run(); else qbx.waiting.push(run);
};
// The host answers an export call here.
qbx.done = function (id, result) {
  var done = qbx.calls[id];
  delete qbx.calls[id];
  if (done) done(result);
};

qbx.ready = function (fn) {
  if (qbx.host) fn(); else qbx.waiting.push(fn);
};

document.addEventListener("DOMContentLoaded", function () {
  new QWebChannel(qt.webChannelTransport, function (channel) {
    qbx.host = channel.objects.host;
    var waiting = qbx.waiting;
    qbx.waiting = [];
    for (var i = 0; i < waiting.length; i++) waiting[i]();
  });
});

// Virtual keys of the remote as the engine passes them on.
var VK = { ENTER: 13, ESCAPE: 27, LEFT: 37, UP: 38, RIGHT: 39, DOWN: 40, BACK: 8 };

qbx.items = function () { return Array.prototype.slice.call(document.querySelectorAll(".item")); };
// The chosen row is the focused one.
qbx.choose = function (e) {
  e.focus();
  e.scrollIntoView({ block: "nearest" });
};
qbx.move = function (step) {
  var items = qbx.items();
  if (!items.length) return;
  var at = items.indexOf(document.activeElement);
  qbx.choose(items[at < 0 ? 0 : Math.max(0, Math.min(items.length - 1, at + step))]);
};
// A page's address with these parameters, the empty ones left out.
qbx.url = function (page, params) {
  var query = [];
  for (var name in params) {
    var value = params[name];
    if (value !== undefined && value !== null && value !== "") {
      query.push(encodeURIComponent(name) + "=" + encodeURIComponent(value));
    }
  }
  return page + (query.length ? "?" + query.join("&") : "");
};

// Each page sets qbx.activate(element) for the Enter key and qbx.back() for Escape.
qbx.activate = function () {};
qbx.back = function () { location.href = "menu.htm"; };

function onKeyDownMenu(key) {
  key = parseInt(key, 10);
  qbx.lastKey = key;
  if (qbx.popupShown()) { qbx.hidePopup(); return "1"; }
  if (key === VK.UP || key === VK.LEFT) qbx.move(-1);
  else if (key === VK.DOWN || key === VK.RIGHT) qbx.move(1);
  else if (key === VK.ENTER && document.activeElement) qbx.activate(document.activeElement);
  else if (key === VK.ESCAPE || key === VK.BACK) qbx.back();
  return "1";
}

// The playing item's duration in whole seconds, kept by the host window; 0 at stop.
function SetDuration(seconds) {
  var value = parseInt(seconds, 10) || 0;
  qbx.ready(function () { qbx.host.setDuration(value); });
  return "1";
}

qbx.popup = function () {
  var p = document.getElementById("popup");
  if (!p) {
    p = document.createElement("div");
    p.id = "popup";
    p.className = "popup";
    document.body.appendChild(p);
  }
  return p;
};
qbx.popupShown = function () {
  var p = document.getElementById("popup");
  return !!(p && p.classList.contains("shown"));
};
qbx.showPopup = function (text, ms, notice) {
  var p = qbx.popup();
  p.textContent = text;
  p.classList.add("shown");
  qbx.popupNotice = !!notice;
  clearTimeout(qbx.popupTimer);
  if (ms) qbx.popupTimer = setTimeout(qbx.hidePopup, ms);
};
qbx.hidePopup = function () { qbx.popup().classList.remove("shown"); };

function DisplayPopupVolume(level) { qbx.showPopup("Volume " + level, 2000); return "1"; }
// A box's status text: it stays until the next key, so a refused play is not missed.
function DisplayPopupMessage(text) { qbx.showPopup(text, 0); return "1"; }
function DisplayResumeQuestion(text) {
  qbx.showPopup(text || "Resume from where you stopped?", 0);
  return "1";
}
// "1": a file began to play (its name shows for a while); "2": the play stopped, and the
// name of a play that is over no longer stands over the menu that comes back.
function OnNotify(code, text) {
  if (text) qbx.showPopup(text, 3000, true);
  else if (code === "2" && qbx.popupNotice && qbx.popupShown()) qbx.hidePopup();
  return "1";
}

// The last name of a folder's path ("/" for the root).
qbx.folderName = function (path) {
  var trimmed = path.replace(/\/+$/, "");
  return trimmed ? trimmed.substring(trimmed.lastIndexOf("/") + 1) : "/";
};
// The folder that holds a path ("/" for a folder of the root).
qbx.parent = function (path) {
  return path.replace(/\/+$/, "").replace(/\/[^\/]*$/, "") || "/";
};
// Whether a path is the folder `top` or lies below it.
qbx.within = function (path, top) {
  return path === top || path.indexOf(top.replace(/\/*$/, "/")) === 0;
};
// The kinds as the main menu names them.
qbx.kindNames = { 1: "Pictures", 2: "Videos", 3: "Music", 4: "Radio" };

// A media list's place in the menu: the folder it shows and the favourite it was reached
// from ("top", whose row reads "name"), which BACK climbs no higher than; a folder opened
// without one is its own. Every list is titled as the row that opened it reads: a kind's
// favourites with the kind's name, a favourite with its own, a folder below with its.
qbx.place = function (page, kind) {
  var folder = qbx.params.folder || "";
  var favourite = qbx.params.top || folder;
  var name = qbx.params.name || "";
  if (!qbx.within(folder, favourite)) {
    favourite = folder;
    name = "";
  }
  return {
    folder: folder,
    title: !folder ? qbx.kindNames[kind] || "" : folder === favourite && name ? name : qbx.folderName(folder),
    // The address of a folder opened from this list.
    into: function (item) {
      return qbx.url(page, { kind: kind, folder: item.path, top: folder ? favourite : item.path,
                             name: folder ? name : item.title });
    },
    // BACK: the folder above, up to the favourite; then the favourites; then the main menu;
    // each with the place it came from chosen.
    back: function () {
      if (!folder) return qbx.url("menu.htm", { from: kind });
      if (folder === favourite) return qbx.url(page, { kind: kind, from: folder });
      return qbx.url(page, { kind: kind, folder: qbx.parent(folder), top: favourite, name: name, from: folder });
    }
  };
};

// Reads an item-list document of the work folder: [{kind, title, path}], in the document's
// order, which is the engine's. The file is rewritten at every listing: it is read anew,
// never from a cache.
qbx.readList = function (file, done) {
  var request = new XMLHttpRequest();
  request.onload = function () {
    var items = [];
    var xml = request.responseXML;
    if (xml && xml.documentElement) {
      var nodes = xml.documentElement.children;
      for (var i = 0; i < nodes.length; i++) {
        var n = nodes[i];
        var text = function (tag) { var e = n.getElementsByTagName(tag)[0]; return e ? e.textContent : ""; };
        items.push({ kind: n.tagName, title: text("TITLE"), path: text("PATH") });
      }
    }
    done(items);
  };
  request.onerror = function () { done([]); };
  request.open("GET", file + "?" + Date.now() + "-" + (qbx.reads = (qbx.reads || 0) + 1));
  request.send();
};

// Shows the items; the row chosen is the one whose path the page's "from" names (the
// folder BACK came from), else the first.
qbx.fill = function (items) {
  var box = document.getElementById("items");
  box.textContent = "";
  var chosen = null;
  for (var i = 0; i < items.length; i++) {
    var e = document.createElement("div");
    e.className = "item";
    e.tabIndex = 0;
    e.id = "item" + i;
    e.textContent = items[i].title || items[i].path;
    e.qbxItem = items[i];
    box.appendChild(e);
    if (!chosen && qbx.params.from && items[i].path === qbx.params.from) chosen = e;
  }
  if (items.length) qbx.choose(chosen || box.firstChild);
};

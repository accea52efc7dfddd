/* exported init */
// Only ever enabled in the throwaway shell of run-e2e-gnome. GNOME 43 has no switch for unsafe mode, and the test
// drives the shell through Eval and takes its pictures through Screenshot, both refused without it. The helpers on
// globalThis.kestrumE2e keep each Eval one short call whose answer is a few plain words, easy on a shell script.
const { Clutter, Gio, GLib, Meta } = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const BoxPointer = imports.ui.boxpointer;
const Main = imports.ui.main;

const appIndicatorUuid = 'ubuntu-appindicators@ubuntu.com';

// A hand's click: the button goes up a moment after it went down.
const pressMs = 60;

function now() {
    return GLib.get_monotonic_time();
}

// The process behind a bus name, 0 when it is gone.
function busPid(name) {
    try {
        const reply = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionUnixProcessID', new GLib.Variant('(s)', [name]),
            new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 2000, null);
        return reply.deep_unpack()[0];
    } catch (e) {
        return 0;
    }
}

// The top bar's button of the StatusNotifierItem that process serves. Found by process rather than by the item's
// Id: the tray extension may lose the Id (it clears it when it sees the item's name appear, and can fail to read it
// back).
function itemButton(pid) {
    return Object.values(Main.panel.statusArea).find(button =>
        button?._indicator?.busName && button.visible && button.mapped &&
        busPid(button._indicator.busName) === pid) ?? null;
}

// The windows with that title on screen now; one being closed or minimised is not.
function shownWindows(title) {
    return global.get_window_actors().filter(actor => {
        const window = actor.meta_window;
        return !actor.is_destroyed() && actor.visible && window && !window.minimized &&
            window.get_title() === title;
    }).map(actor => actor.meta_window);
}

class Driver {
    constructor() {
        const seat = Clutter.get_default_backend().get_default_seat();
        this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._lastClick = 0;
        this._releases = new Set();
    }

    destroy() {
        this._releases.forEach(source => GLib.source_remove(source));
        this._releases.clear();
        this._pointer = null;
        this._keyboard = null;
    }

    // Ends the shell. Its menus and virtual devices go first: a menu's grab of the pointer, or the devices
    // themselves, left for the way out crash it.
    quit() {
        Main.panel.menuManager.activeMenu?.close(BoxPointer.PopupAnimation.NONE);
        this.destroy();
        imports.system.gc();
        GLib.idle_add(GLib.PRIORITY_DEFAULT_IDLE, () => {
            global.context.terminate();
            return GLib.SOURCE_REMOVE;
        });
        return 'quitting';
    }

    // "yes" once the shell is up, the tray extension enabled and the overview (shown at startup) is gone.
    ready() {
        if (Main.layoutManager._startingUp)
            return 'starting';
        if (Main.extensionManager.lookup(appIndicatorUuid)?.state !== ExtensionUtils.ExtensionState.ENABLED)
            return 'no-tray-extension';
        if (Main.overview.visible) {
            Main.overview.hide();
            return 'overview';
        }
        return 'yes';
    }

    // "width height top-bar-height"
    screen() {
        return `${global.stage.width} ${global.stage.height} ${Main.panel.height}`;
    }

    // "x y width height id ready|unready" of the button of the item the process serves, on the stage, or "none".
    // The button is in the top bar before the item's picture is read; a person clicks what they see, so until
    // then, "none". Ready: the tray extension has the item's Id and menu path, and keeps it; an item it cannot
    // read them back from, it drops a moment later.
    icon(pid) {
        const button = itemButton(pid);
        if (!button?._icon?.gicon)
            return 'none';
        const [x, y] = button.get_transformed_position();
        const [width, height] = button.get_transformed_size();
        const indicator = button._indicator;
        const id = `${indicator.id || '-'}`.replace(/\s/g, '_');
        return `${[x, y, width, height].map(Math.round).join(' ')} ${id} ${indicator.isReady ? 'ready' : 'unready'}`;
    }

    // The menu of the item the process serves, in the top bar: "open", "closed", "pending" while the button waits
    // to tell a click from a double click (the menu may open when the wait ends), or "none" without the item.
    menu(pid) {
        const button = itemButton(pid);
        if (!button)
            return 'none';
        if (button.menu?.isOpen)
            return 'open';
        return button._waitDoubleClickId ? 'pending' : 'closed';
    }

    // Moves the pointer to (x, y) and clicks the primary button. "wait" instead while a click now would make a
    // double click with the one before.
    click(x, y) {
        const doubleClickUs = Clutter.Settings.get_default().double_click_time * 1000;
        if (now() - this._lastClick <= doubleClickUs + pressMs * 1000)
            return 'wait';
        this._pointer.notify_absolute_motion(now(), x, y);
        this._pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
        this._lastClick = now();
        const source = GLib.timeout_add(GLib.PRIORITY_DEFAULT, pressMs, () => {
            this._releases.delete(source);
            this._pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
            this._lastClick = now();
            return GLib.SOURCE_REMOVE;
        });
        this._releases.add(source);
        return 'clicked';
    }

    // Presses and releases a key by its Clutter name, e.g. "Escape".
    key(name) {
        const keyval = Clutter[`KEY_${name}`];
        if (keyval === undefined)
            return 'unknown-key';
        this._keyboard.notify_keyval(now(), keyval, Clutter.KeyState.PRESSED);
        this._keyboard.notify_keyval(now(), keyval, Clutter.KeyState.RELEASED);
        return 'pressed';
    }

    // "x y width height focused|unfocused class platform count" of the window with that title on screen (the
    // first of count), or "none".
    window(title) {
        const windows = shownWindows(title);
        if (windows.length === 0)
            return 'none';
        const window = windows[0];
        const frame = window.get_frame_rect();
        const platform = window.get_client_type() === Meta.WindowClientType.WAYLAND ? 'wayland' : 'x11';
        return `${frame.x} ${frame.y} ${frame.width} ${frame.height} ${window.has_focus() ? 'focused' : 'unfocused'} ` +
            `${(window.get_wm_class() || '-').replace(/\s/g, '_')} ${platform} ${windows.length}`;
    }
}

class Extension {
    enable() {
        this._wasUnsafe = global.context.unsafe_mode;
        global.context.unsafe_mode = true;
        globalThis.kestrumE2e = new Driver();
    }

    disable() {
        globalThis.kestrumE2e?.destroy();
        delete globalThis.kestrumE2e;
        global.context.unsafe_mode = this._wasUnsafe;
    }
}

function init() {
    return new Extension();
}

/*
 * Serves the page's `dialog.open` call with a native file chooser. dialog_open_service reads
 * optional directory, multiple, title and defaultPath arguments. It shows a modal chooser over the
 * window and hands its ReplyChannel to a heap PendingDialog. on_response takes that back and
 * resolves with null, a path or an array of paths. It rejects instead when a chosen name has no
 * UTF-8 form, and then releases the dialog.
 */
#include <filesystem>

#include "shell.hpp"

namespace wixal::gtk {

namespace {

// The response handler owns and deletes this; the dialog reference from _native_new is released
// there too.
struct PendingDialog {
    GtkFileChooserNative* dialog;
    ReplyChannel reply;
    bool multiple;
};

std::optional<std::string> utf8_path(const char* filename) {
    gchar* text = g_filename_to_utf8(filename, -1, nullptr, nullptr, nullptr);
    if (!text) return std::nullopt;
    std::string out = text;
    g_free(text);
    return out;
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    // Ownership is taken first, so every return path frees the pending state.
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
    // Any response other than accept, such as cancel, resolves null.
    json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        json chosen = json::array();
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        bool bad = false;
        for (GSList* f = files; f; f = f->next) {
            if (auto path = utf8_path(static_cast<char*>(f->data)))
                chosen.push_back(*path);
            else
                bad = true;
            // Each name from get_filenames is freed as it is read, including those that fail
            // conversion.
            g_free(f->data);
        }
        g_slist_free(files);
        if (bad) {
            std::move(pending->reply).reject("the chosen path is not valid UTF-8");
            g_object_unref(pending->dialog);
            return;
        }
        // With multiple, an empty acceptance gives `[]`; without it, the result is the first path,
        // or null if there is none.
        if (pending->multiple)
            result = std::move(chosen);
        else if (!chosen.empty())
            result = chosen.front();
    }
    std::move(pending->reply).resolve(std::move(result));
    g_object_unref(pending->dialog);
}

}  // namespace

void dialog_open_service(const std::shared_ptr<ShellWindow>& window, const json& args,
                         ReplyChannel reply) {
    // A missing or non-boolean key counts as false, so the string `"true"` does not set the flag.
    auto flag = [&](const char* key) {
        auto it = args.find(key);
        return it != args.end() && it->is_boolean() && it->get<bool>();
    };
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    bool directory = flag("directory");
    bool multiple = flag("multiple");
    auto title = text("title");

    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title ? title->c_str() : (directory ? "Select Folder" : "Open File"),
        GTK_WINDOW(window->window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    // defaultPath is converted to the file-system encoding. A directory opens in itself, a file
    // path in its parent, and anything else leaves GTK's default folder; the error_code keeps
    // is_directory from throwing.
    if (auto start = text("defaultPath"); start && !start->empty()) {
        gchar* local = g_filename_from_utf8(start->c_str(), -1, nullptr, nullptr, nullptr);
        if (local) {
            std::error_code ec;
            std::filesystem::path p(local);
            if (std::filesystem::is_directory(p, ec))
                gtk_file_chooser_set_current_folder(chooser, local);
            else if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            g_free(local);
        }
    }

    // The response arrives asynchronously, so the reply lives on the heap until on_response runs.
    auto* pending = new PendingDialog{dialog, std::move(reply), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace wixal::gtk

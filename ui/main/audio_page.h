// The audio page: the audio document's tracks with a tool bar and pop-up
// menu, adds from files, playlists and drops, the move rules, pauses,
// extraction, saving as BIN/CUE, and playback through the window's sound
// output. The page owns the document and the player; it is built anew on
// every attach and stops playback before anything changes under it.
#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "document/track_list_observer.h"

class AudioCdDocument;
class AudioFileBatch;
struct AudioRefusedFile;
class AudioPlayer;
class QAction;
class QMenu;
class QMimeData;
class QToolBar;
class QTreeWidget;
class QtWaveOutDevice;
class TISOMakerForm;
class WaveOutDevice;

class AudioPage : public QWidget, public TrackListObserver {
    Q_OBJECT

public:
    // device: the sound output (null: the window's own over the desktop).
    AudioPage(TISOMakerForm& window, std::unique_ptr<AudioCdDocument> document, QWidget* parent,
              WaveOutDevice* device = nullptr);
    ~AudioPage() override;

    AudioCdDocument& Document() { return *document_; }
    QTreeWidget* TrackList() const { return list_; }
    QToolBar* ToolBar() const { return toolBar_; }
    AudioPlayer& Player() { return *player_; }

    void RefreshAudioTrackList();
    std::vector<int> SelectedRows() const;
    void SelectRows(const std::vector<int>& rows);

    // Commands.
    void AddAudioFile1Click();
    // The files chosen in the Add dialog, checked off the window's thread
    // (see CheckAndAdd): each refused one is named, and the rest are still
    // added.
    void AddFiles(const QStringList& paths);
    void AddPlaylist(const QString& path);
    // The files of a drop or of the Explorer pane's Add: the first refused
    // one is named and ends the add.
    void AddUntilRefused(const QStringList& paths);
    bool DropMimeData(const QMimeData& data);
    void Delete4Click();
    void MoveUpClick();
    void MoveDownClick();
    void SetPause1Click();
    void Extract3Click();
    // The extract dialog (with its MP3 choice), then the extraction: its
    // code, kErrCancelled when the dialog was given up; nothing is shown.
    EngineErrorCode ExtractThroughDialog();
    // Every track as WAV into folder, replacing what is there.
    EngineErrorCode ExtractAll(const std::string& folder);
    void Burnonthefly1Click();
    void AudioPopupMenuPopup();
    void AudioListViewChange();
    // Save and Save As: asks for the file, saves, reopens; true when saved.
    bool SaveAudioImage();
    bool SaveAudioImageAs(const QString& cuePath);

    // Playback.
    void AudioPlayBtnClick();
    void AudioPauseBtnClick();
    void AudioStopBtnClick();
    void UpdatePlayButtons();
    void UpdatePlayPosition();

    void TracksChanged() override { RefreshAudioTrackList(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildList();
    void BuildToolBar();
    void BuildMenu();
    void ShowRefused(const AudioRefusedFile& refused, const char* notAudioText);
    // Checks the batch's files in a job with the page's progress and Cancel,
    // then adds what it took, naming each refused file; false when the job
    // did not end with success (cancelled, or a playlist that did not open).
    bool CheckAndAdd(AudioFileBatch& batch, const char* notAudioText);
    // The box of a failed save or export: the file it could not read, when
    // that was the cause, else the engine code's text.
    void ShowJobFailure(EngineErrorCode code);
    EngineErrorCode ExtractTracks(const std::vector<int>& tracks, const std::string& folder, bool overwrite, bool mp3);

    TISOMakerForm& window_;
    std::unique_ptr<AudioCdDocument> document_;
    std::unique_ptr<QtWaveOutDevice> ownDevice_;
    std::unique_ptr<AudioPlayer> player_;
    QTreeWidget* list_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QMenu* popup_ = nullptr;
    QAction* deleteButton_ = nullptr;
    QAction* burnButton_ = nullptr;
    QAction* stopButton_ = nullptr;
    QAction* pauseButton_ = nullptr;
    QAction* playButton_ = nullptr;
    QAction* deleteItem_ = nullptr;
    QAction* pauseItem_ = nullptr;
    QAction* burnItem_ = nullptr;
};

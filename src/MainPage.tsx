import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Container from '@mui/material/Container';
import FormControl from '@mui/material/FormControl';
import FormControlLabel from '@mui/material/FormControlLabel';
import FormHelperText from '@mui/material/FormHelperText';
import MenuItem from '@mui/material/MenuItem';
import Select, { type SelectChangeEvent } from '@mui/material/Select';
import Switch from '@mui/material/Switch';
import Grid from '@mui/material/Unstable_Grid2';
import FolderOpenIcon from '@mui/icons-material/FolderOpen';
import { invoke } from '@wixal/core';
import { open } from '@wixal/dialog';
import { resourceDir } from '@wixal/path';
import { subscribeCounterUpdate } from './counterUpdates';
import { nowText } from './dateText';
import {
  checkImageExif,
  checkImageExifStep,
  checkImageNum,
  checkImageSize,
  type FieldCheck,
} from './fieldChecks';
import { stripVerbatimPrefix } from './folderPath';
import { cancelPreview, requestPreview } from './preview';
import PreviewArea from './PreviewArea';
import ProgressLine from './ProgressLine';
import FormField from './FormField';

type TextChange = ChangeEvent<HTMLInputElement | HTMLTextAreaElement>;

export default function MainPage() {
  const [outputPath, setOutputPath] = useState('');
  const [imageNum, setImageNum] = useState('10');
  const [progressCount, setProgressCount] = useState('0');
  const [imageFormat, setImageFormat] = useState('jpg');
  const [imageHeight, setImageHeight] = useState('200');
  const [imageWidth, setImageWidth] = useState('200');
  const [imageString] = useState('');
  const [imageExif, setImageExif] = useState('');
  const [imageExifStep, setImageExifStep] = useState('3600');
  const [previewSrc, setPreviewSrc] = useState('');
  const [previewEnabled, setPreviewEnabled] = useState(false);
  const [busy, setBusy] = useState(false);
  const [imageNumInvalid, setImageNumInvalid] = useState(false);
  const [imageHeightInvalid, setImageHeightInvalid] = useState(false);
  const [imageWidthInvalid, setImageWidthInvalid] = useState(false);
  const [imageExifInvalid, setImageExifInvalid] = useState(false);
  const [imageExifStepInvalid, setImageExifStepInvalid] = useState(false);

  const anyFlagged =
    imageNumInvalid ||
    imageHeightInvalid ||
    imageWidthInvalid ||
    imageExifInvalid ||
    imageExifStepInvalid;

  // The event listener lives for the whole page; it reads the count as it
  // stands when an event arrives.
  const imageNumRef = useRef(imageNum);
  imageNumRef.current = imageNum;

  const apply = (
    check: FieldCheck,
    setText: (t: string) => void,
    setInvalid: (b: boolean) => void,
  ) => {
    setText(check.text);
    setInvalid(check.invalid);
  };

  const onImageNumChange = (e: TextChange) => {
    apply(checkImageNum(e.target.value), setImageNum, setImageNumInvalid);
    setProgressCount('0');
  };
  const onImageFormatChange = (e: SelectChangeEvent<string>) => setImageFormat(e.target.value);
  const onImageHeightChange = (e: TextChange) =>
    apply(checkImageSize(e.target.value), setImageHeight, setImageHeightInvalid);
  const onImageWidthChange = (e: TextChange) =>
    apply(checkImageSize(e.target.value), setImageWidth, setImageWidthInvalid);
  const onImageExifChange = (e: TextChange) =>
    apply(checkImageExif(e.target.value), setImageExif, setImageExifInvalid);
  const onImageExifStepChange = (e: TextChange) =>
    apply(checkImageExifStep(e.target.value), setImageExifStep, setImageExifStepInvalid);
  const onOutputPathChange = (e: TextChange) => setOutputPath(e.target.value);

  const completionRule = (count: string, total: string) => {
    if (Number(count) >= Number(total)) setBusy(false);
  };

  // Mount: the progress subscription first, then the defaults.
  useEffect(() => {
    const unsubscribe = subscribeCounterUpdate((payload) => {
      if (typeof payload !== 'string') return;
      setProgressCount(payload);
      completionRule(payload, imageNumRef.current);
    });
    loadDefaults();
    return unsubscribe;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  function loadDefaults() {
    resourceDir().then(
      (dir) => {
        if (typeof dir === 'string') setOutputPath(stripVerbatimPrefix(dir) + 'output');
      },
      () => {},
    );
    setImageExif(nowText());
  }

  // previewEffect
  useEffect(() => {
    const stopped = cancelPreview();
    if (
      Number(imageHeight) > 0 &&
      Number(imageWidth) > 0 &&
      previewEnabled &&
      !anyFlagged
    ) {
      setProgressCount('0');
      setPreviewSrc('');
      void requestPreview(
        stopped,
        { imageNum, imageFormat, imageHeight, imageWidth, imageString, imageExif, imageExifStep },
        setPreviewSrc,
      );
    }
    // Step, path, flags, progress and busy alone must not request a preview.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [imageString, imageExif, imageHeight, imageWidth, previewEnabled, imageFormat, imageNum]);

  // completionEffect
  useEffect(() => {
    completionRule(progressCount, imageNum);
  }, [progressCount, imageNum]);

  const startBatch = () => {
    setBusy(true);
    // The last batch's count is not this one's: a batch that writes nothing
    // must not read as done.
    setProgressCount('0');
    invoke('create_image', {
      imageNum,
      imageFormat,
      imageHeight,
      imageWidth,
      imageString,
      imageExif,
      imageExifStep,
      outputPath,
    }).catch(() => {});
  };

  const stopBatch = () => {
    setBusy(false);
    invoke('stop_image').catch(() => {});
  };

  const chooseFolder = () => {
    Promise.resolve()
      .then(() => open({ directory: true, multiple: false, defaultPath: outputPath }))
      .then(
        (chosen) => {
          if (typeof chosen === 'string') setOutputPath(stripVerbatimPrefix(chosen));
        },
        () => {},
      );
  };

  const togglePreview = () => {
    setPreviewSrc('');
    setPreviewEnabled((on) => !on);
  };

  const exifDisabled = busy || imageFormat === 'png';

  return (
    <Box>
      <Container maxWidth="sm">
        <Box
          sx={{ display: 'flex', justifyContent: 'center', alignItems: 'center', height: '10vh' }}
        >
          <h2>Vostrel</h2>
        </Box>

        <Container maxWidth="sm">
          <FormField
            caption="作成枚数"
            value={imageNum}
            onChange={onImageNumChange}
            disabled={busy}
            minWidth={200}
            error={imageNumInvalid}
            adornment="枚"
          />
          <FormControl variant="standard" sx={{ m: 1, minWidth: 200 }}>
            <FormHelperText>画像フォーマット</FormHelperText>
            <Select
              value={imageFormat}
              onChange={onImageFormatChange}
              disabled={busy}
              inputProps={{ 'aria-label': '画像フォーマット' }}
            >
              <MenuItem value="jpg">jpg</MenuItem>
              <MenuItem value="png">png</MenuItem>
            </Select>
          </FormControl>
        </Container>

        <Container maxWidth="sm">
          <FormField
            caption="Height"
            value={imageHeight}
            onChange={onImageHeightChange}
            disabled={busy}
            minWidth={100}
            error={imageHeightInvalid}
            adornment="px"
          />
          <FormField
            caption="Width"
            value={imageWidth}
            onChange={onImageWidthChange}
            disabled={busy}
            minWidth={100}
            error={imageWidthInvalid}
            adornment="px"
          />
        </Container>

        <Container maxWidth="sm">
          <FormField
            caption="Exif(開始日時:yyyy-mm-dd hh:mm:ss)"
            value={imageExif}
            onChange={onImageExifChange}
            disabled={exifDisabled}
            minWidth={100}
            error={imageExifInvalid}
            adornment={'\u3000'}
          />
          <FormField
            caption="Exif(間隔: 3600(1時間), 86400(24時間))"
            value={imageExifStep}
            onChange={onImageExifStepChange}
            disabled={exifDisabled}
            minWidth={100}
            error={imageExifStepInvalid}
            adornment="秒"
          />
        </Container>

        <Container maxWidth="sm">
          <FormField
            caption="出力パス"
            value={outputPath}
            onChange={onOutputPathChange}
            disabled={busy}
            minWidth={355}
          />
          <Button
            variant="outlined"
            size="small"
            sx={{ mt: 4 }}
            onClick={chooseFolder}
            disabled={busy}
            aria-label="出力フォルダを選択"
          >
            <FolderOpenIcon />
          </Button>
        </Container>

        <Container maxWidth="sm" sx={{ mt: 2 }}>
          <Grid container spacing={2}>
            <Grid xs={4} />
            <Grid xs={4} data-testid="progress-line">
              <ProgressLine progressCount={progressCount} imageNum={imageNum} busy={busy} />
            </Grid>
          </Grid>
        </Container>

        <Container maxWidth="sm" sx={{ mt: 2 }}>
          <Grid container spacing={2}>
            <Grid xs={3} />
            <Grid xs={3}>
              <Button variant="contained" onClick={startBatch} disabled={busy || anyFlagged}>
                START
              </Button>
            </Grid>
            <Grid xs={3}>
              <Button variant="contained" onClick={stopBatch} disabled={!busy}>
                STOP
              </Button>
            </Grid>
          </Grid>
        </Container>

        <FormControlLabel
          label="Preview"
          labelPlacement="bottom"
          control={
            <Switch
              color="primary"
              checked={previewEnabled}
              onChange={togglePreview}
              disabled={busy}
            />
          }
        />

        {previewEnabled && <PreviewArea src={previewSrc} />}
      </Container>
    </Box>
  );
}

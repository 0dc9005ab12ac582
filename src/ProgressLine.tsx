import CircularProgress from '@mui/material/CircularProgress';

interface Props {
  progressCount: string;
  imageNum: string;
  busy: boolean;
}

export default function ProgressLine({ progressCount, imageNum, busy }: Props) {
  return (
    <>
      {progressCount}/{imageNum}
      {busy && <CircularProgress size={20} />}
      {progressCount === imageNum && ' success!'}
    </>
  );
}
